// The script class "UIRefRoot": the objects a screen's scripts read (Objects, an array).
#include <memory>
#include <vector>

#include "lua/bind/Binding.h"
#include "luawrap/SceneObjects.h"
#include "ui/components/Behaviours.h"

namespace moonport {

// Binds Objects as a property that converts between the component's handles and a list of shared
// pointers, copying the list in both directions.
const lua::bind::ClassInfo& WrapUIRefRoot() {
    using R = UIRefRoot;
    using D = lua::bind::Def<R, engine::Component>;
    static const lua::bind::ClassInfo info =
        D::Class("UIRefRoot", {
                                  D::Property(
                                      "Objects",
                                      [](const R& r) {
                                          // A new list is built for each read, so a script that
                                          // changes the returned array does not change the
                                          // component. It has to assign the array back.
                                          std::vector<std::shared_ptr<engine::GameObject>> out;
                                          // One entry is added per handle, in order, so positions
                                          // in the result match those in Objects.
                                          for (const auto& h : r.Objects) {
                                              out.push_back(ObjectRef(h.get()));
                                          }
                                          return out;
                                      },
                                      [](R& r, std::vector<std::shared_ptr<engine::GameObject>> list) {
                                          // Assignment replaces the whole content: a list of three
                                          // written over five leaves three. The parameter is a
                                          // separate copy, so clearing first cannot empty the
                                          // incoming list.
                                          r.Objects.clear();
                                          for (auto& g : list) {
                                              r.Objects.emplace_back(g);
                                          }
                                      }),
                              });
    return info;
}

}  // namespace moonport
