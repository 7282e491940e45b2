/* Preloaded into the Wine server, which makes the host's bind() calls for
 * Windows programs: binds to port 8098 get SO_REUSEPORT, so that the host
 * lets 0.0.0.0:8098 be bound beside another listener on a specific address
 * of that port, as Windows does for a default bind. The other listener sets
 * SO_REUSEPORT too, as Linux requires of both. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>

int bind(int fd, const struct sockaddr *address, socklen_t length) {
    static int (*next_bind)(int, const struct sockaddr *, socklen_t);
    if (!next_bind) next_bind = (int (*)(int, const struct sockaddr *, socklen_t))dlsym(RTLD_NEXT, "bind");
    if (address && address->sa_family == AF_INET && length >= sizeof(struct sockaddr_in) &&
        ntohs(((const struct sockaddr_in *)address)->sin_port) == 8098) {
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    }
    return next_bind(fd, address, length);
}
