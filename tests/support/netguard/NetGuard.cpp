// A guard preloaded into test processes (LD_PRELOAD): every attempt to reach an address outside
// this machine is refused before anything is sent, and recorded. Connections and datagrams to
// loopback (and to the unspecified address, which is this machine) go through; so do local
// sockets. Names other than "localhost" are not resolved at all, since a lookup itself asks a
// name server, which may be outside (or a local resolver that asks one).
//
// Each attempt is one line "<pid> <program> <what> <where> (refused)" appended to the file named
// by MOONPORT_NETGUARD_LOG, else to the build's default log, else to stderr. Refused calls fail with
// ENETUNREACH, lookups with EAI_NONAME / HOST_NOT_FOUND.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {
// Present while the guard is loaded: a probe checks it before it tries anything.
__attribute__((visibility("default"))) int moonport_netguard_active = 1;
}

namespace {

bool IsLocal(const sockaddr* address) {
    if (address == nullptr) {
        return true;
    }
    switch (address->sa_family) {
        case AF_INET: {
            const auto* in = reinterpret_cast<const sockaddr_in*>(address);
            const std::uint32_t host = ntohl(in->sin_addr.s_addr);
            return (host >> 24) == 127 || host == INADDR_ANY;
        }
        case AF_INET6: {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
            const in6_addr& a = in6->sin6_addr;
            if (IN6_IS_ADDR_LOOPBACK(&a) || IN6_IS_ADDR_UNSPECIFIED(&a)) {
                return true;
            }
            return IN6_IS_ADDR_V4MAPPED(&a) && (a.s6_addr[12] == 127 || (a.s6_addr[12] | a.s6_addr[13] |
                                                                         a.s6_addr[14] | a.s6_addr[15]) == 0);
        }
        default:
            return true;  // local sockets, netlink, and a connect that dissolves an association
    }
}

std::string Describe(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = "?";
    if (address->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        return std::string(text) + ":" + std::to_string(ntohs(in->sin_port));
    }
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    return "[" + std::string(text) + "]:" + std::to_string(ntohs(in6->sin6_port));
}

void Record(const char* what, const std::string& where) {
    const int saved = errno;
    char program[256] = "?";
    const ssize_t n = readlink("/proc/self/exe", program, sizeof program - 1);
    program[n > 0 ? n : 1] = '\0';
    const std::string line =
        std::to_string(getpid()) + " " + program + " " + what + " " + where + " (refused)\n";
    const char* log = std::getenv("MOONPORT_NETGUARD_LOG");
#ifdef MOONPORT_NETGUARD_DEFAULT_LOG
    if (log == nullptr) {
        log = MOONPORT_NETGUARD_DEFAULT_LOG;
    }
#endif
    const int fd =
        log != nullptr && *log != '\0' ? open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
    if (fd >= 0) {
        (void)!write(fd, line.data(), line.size());  // one write: lines of processes stay whole
        close(fd);
    } else {
        (void)!write(STDERR_FILENO, line.data(), line.size());
    }
    errno = saved;
}

bool Refuse(const char* what, const sockaddr* address) {
    if (IsLocal(address)) {
        return false;
    }
    Record(what, Describe(address));
    errno = ENETUNREACH;
    return true;
}

// A name that needs no name server: a numeric address, or localhost.
bool ResolvesLocally(const char* name) {
    if (name == nullptr) {
        return true;
    }
    unsigned char buffer[sizeof(in6_addr)];
    if (inet_pton(AF_INET, name, buffer) == 1 || inet_pton(AF_INET6, name, buffer) == 1) {
        return true;
    }
    const std::size_t n = std::strlen(name);
    const char* suffix = ".localhost";
    return strcasecmp(name, "localhost") == 0 || strcasecmp(name, "localhost.") == 0 ||
           (n > 10 && strcasecmp(name + n - 10, suffix) == 0);
}

template <class F>
F Next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int connect(int fd, const sockaddr* address, socklen_t length) {
    if (Refuse("connect", address)) {
        return -1;
    }
    static auto next = Next<int (*)(int, const sockaddr*, socklen_t)>("connect");
    return next(fd, address, length);
}

__attribute__((visibility("default"))) ssize_t sendto(int fd, const void* data, size_t size, int flags,
                                                      const sockaddr* address, socklen_t length) {
    if (Refuse("sendto", address)) {
        return -1;
    }
    static auto next = Next<ssize_t (*)(int, const void*, size_t, int, const sockaddr*, socklen_t)>("sendto");
    return next(fd, data, size, flags, address, length);
}

__attribute__((visibility("default"))) ssize_t sendmsg(int fd, const msghdr* message, int flags) {
    if (message != nullptr && Refuse("sendmsg", static_cast<const sockaddr*>(message->msg_name))) {
        return -1;
    }
    static auto next = Next<ssize_t (*)(int, const msghdr*, int)>("sendmsg");
    return next(fd, message, flags);
}

__attribute__((visibility("default"))) int sendmmsg(int fd, mmsghdr* messages, unsigned int count,
                                                    int flags) {
    for (unsigned int i = 0; i < count; ++i) {
        if (Refuse("sendmmsg", static_cast<const sockaddr*>(messages[i].msg_hdr.msg_name))) {
            return -1;
        }
    }
    static auto next = Next<int (*)(int, mmsghdr*, unsigned int, int)>("sendmmsg");
    return next(fd, messages, count, flags);
}

__attribute__((visibility("default"))) int getaddrinfo(const char* node, const char* service,
                                                       const addrinfo* hints, addrinfo** result) {
    if (node != nullptr && *node == '\0') {
        return EAI_NONAME;  // no name at all: nothing to ask anyone
    }
    if (!ResolvesLocally(node)) {
        Record("resolve", node);
        return EAI_NONAME;
    }
    static auto next = Next<int (*)(const char*, const char*, const addrinfo*, addrinfo**)>("getaddrinfo");
    return next(node, service, hints, result);
}

__attribute__((visibility("default"))) hostent* gethostbyname(const char* name) {
    if (!ResolvesLocally(name)) {
        Record("resolve", name);
        h_errno = HOST_NOT_FOUND;
        return nullptr;
    }
    static auto next = Next<hostent* (*)(const char*)>("gethostbyname");
    return next(name);
}

__attribute__((visibility("default"))) hostent* gethostbyname2(const char* name, int family) {
    if (!ResolvesLocally(name)) {
        Record("resolve", name);
        h_errno = HOST_NOT_FOUND;
        return nullptr;
    }
    static auto next = Next<hostent* (*)(const char*, int)>("gethostbyname2");
    return next(name, family);
}

__attribute__((visibility("default"))) int gethostbyname_r(const char* name, hostent* entry, char* buffer,
                                                           size_t size, hostent** result, int* error) {
    if (!ResolvesLocally(name)) {
        Record("resolve", name);
        *result = nullptr;
        *error = HOST_NOT_FOUND;
        return ENOENT;
    }
    static auto next =
        Next<int (*)(const char*, hostent*, char*, size_t, hostent**, int*)>("gethostbyname_r");
    return next(name, entry, buffer, size, result, error);
}

__attribute__((visibility("default"))) int gethostbyname2_r(const char* name, int family, hostent* entry,
                                                            char* buffer, size_t size, hostent** result,
                                                            int* error) {
    if (!ResolvesLocally(name)) {
        Record("resolve", name);
        *result = nullptr;
        *error = HOST_NOT_FOUND;
        return ENOENT;
    }
    static auto next =
        Next<int (*)(const char*, int, hostent*, char*, size_t, hostent**, int*)>("gethostbyname2_r");
    return next(name, family, entry, buffer, size, result, error);
}

}  // extern "C"
