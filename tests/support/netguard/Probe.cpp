// Proves the network guard: with the guard loaded (and only then: without it nothing is tried),
// a connection and a datagram to 192.0.2.1 (a documentation address) and a name lookup must be
// refused, and a connection to a listener on loopback must go through. Exits 0 when all held.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace {

int failures = 0;

void Expect(bool ok, const char* what) {
    std::printf("%s: %s\n", what, ok ? "as expected" : "NOT as expected");
    failures += ok ? 0 : 1;
}

sockaddr_in Address(const char* ip, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

}  // namespace

int main() {
    if (dlsym(RTLD_DEFAULT, "moonport_netguard_active") == nullptr) {
        std::fprintf(stderr, "netguard_probe: the guard is not loaded; nothing was tried\n");
        return 2;
    }
    const sockaddr_in outside = Address("192.0.2.1", 9);

    int tcp = socket(AF_INET, SOCK_STREAM, 0);
    errno = 0;
    Expect(connect(tcp, reinterpret_cast<const sockaddr*>(&outside), sizeof outside) == -1 &&
               errno == ENETUNREACH,
           "connect to 192.0.2.1:9 refused");
    close(tcp);

    int udp = socket(AF_INET, SOCK_DGRAM, 0);
    errno = 0;
    Expect(sendto(udp, "x", 1, 0, reinterpret_cast<const sockaddr*>(&outside), sizeof outside) == -1 &&
               errno == ENETUNREACH,
           "datagram to 192.0.2.1:9 refused");
    close(udp);

    addrinfo* found = nullptr;
    Expect(getaddrinfo("moonport-netguard.example", "80", nullptr, &found) == EAI_NONAME,
           "lookup of moonport-netguard.example refused");

    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local = Address("127.0.0.1", 0);
    socklen_t length = sizeof local;
    bind(listener, reinterpret_cast<const sockaddr*>(&local), sizeof local);
    listen(listener, 1);
    getsockname(listener, reinterpret_cast<sockaddr*>(&local), &length);
    int client = socket(AF_INET, SOCK_STREAM, 0);
    Expect(connect(client, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0,
           "connect to a loopback listener goes through");
    close(client);
    close(listener);
    return failures == 0 ? 0 : 1;
}
