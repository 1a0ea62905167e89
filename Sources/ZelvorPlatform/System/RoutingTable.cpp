/*
 * Takes a snapshot of links, addresses and default routes by sending three netlink dump requests
 * in turn over one socket. Each request is answered by a stream of messages, which receiveDump()
 * hands to a parser that appends to a shared RoutingState. Link kinds are worked out after the
 * dumps from names, flags and hardware types. If the kernel flags a dump as interrupted, the whole
 * snapshot is discarded and taken again, up to a fixed number of attempts.
 */
#include "ZelvorPlatform/System/RoutingTable.hpp"

#include "ZelvorPlatform/System/NetworkInterfaceKind.hpp"
#include "ZelvorPlatform/Base/PlatformError.hpp"

#include <cerrno>
#include <cstring>
#include <functional>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <vector>

namespace zelvor {
namespace {

constexpr int kDumpAttempts = 5;
constexpr std::size_t kReceiveBufferBytes = 64 * 1024;

// A dump whose answer the kernel marked as interrupted by a change; it is taken again.
struct DumpInterrupted {};

using MessageVisitor = std::function<void(const nlmsghdr&)>;

void sendDumpRequest(int fd, std::uint16_t type, std::size_t bodySize, std::uint32_t sequence) {
    constexpr std::size_t largestBody = 64;
    // The buffer is zeroed and only the header is filled in below, so every field of the body goes
    // out as zero.
    alignas(nlmsghdr) unsigned char request[NLMSG_SPACE(largestBody)]{};
    if (bodySize > largestBody) throw posixError(EINVAL, "netlink dump request");
    auto* header = reinterpret_cast<nlmsghdr*>(request);
    // The length covers the 16-byte header plus the body: a 12-byte rtmsg gives 28.
    header->nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(bodySize));
    header->nlmsg_type = type;
    header->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    header->nlmsg_seq = sequence;
    // Every body starts with its address family; AF_UNSPEC (0) asks for all of them.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    for (;;) {
        const ssize_t sent = ::sendto(fd, request, header->nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
                                      sizeof kernel);
        if (sent >= 0) return;
        if (errno != EINTR) throw posixError(errno, "netlink dump request");
    }
}

// Reads answers to one dump until its end, handing each message to `visit`.
void receiveDump(int fd, std::uint32_t sequence, const MessageVisitor& visit) {
    // The buffer is reused for every datagram, so a visitor must copy what it wants to keep before
    // it returns.
    std::vector<unsigned char> buffer(kReceiveBufferBytes);
    bool interrupted = false;
    for (;;) {
        sockaddr_nl sender{};
        iovec io{buffer.data(), buffer.size()};
        msghdr message{};
        message.msg_name = &sender;
        message.msg_namelen = sizeof sender;
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        const ssize_t received = ::recvmsg(fd, &message, 0);
        if (received < 0) {
            if (errno == EINTR) continue;
            throw posixError(errno, "netlink dump");
        }
        // A cut-off datagram has lost messages for good, so the dump fails rather than returning a
        // table with gaps.
        if ((message.msg_flags & MSG_TRUNC) != 0) throw posixError(EMSGSIZE, "netlink dump");
        if (sender.nl_pid != 0) continue; // only the kernel answers dumps
        auto length = static_cast<unsigned>(received);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, length);
             header = NLMSG_NEXT(header, length)) {
            if (header->nlmsg_seq != sequence) continue;
            // The flag is only remembered here. Reading on to the end marker drains the socket, so
            // the next attempt does not start among leftovers of this one.
            if ((header->nlmsg_flags & NLM_F_DUMP_INTR) != 0) interrupted = true;
            if (header->nlmsg_type == NLMSG_DONE) {
                if (interrupted) throw DumpInterrupted{};
                return;
            }
            if (header->nlmsg_type == NLMSG_ERROR) {
                // The kernel reports errors as negated errno values, so -EPERM becomes EPERM; a
                // value that is not negative is reported as EIO.
                const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
                throw posixError(error->error < 0 ? -error->error : EIO, "netlink dump");
            }
            visit(*header);
        }
    }
}

// Returns null when the message is too short to hold the body. The pointer leads into the receive
// buffer and lives no longer than its contents.
template <class Body>
const Body* bodyOf(const nlmsghdr& header) {
    if (header.nlmsg_len < NLMSG_LENGTH(sizeof(Body))) return nullptr;
    return static_cast<const Body*>(NLMSG_DATA(&header));
}

// Calls `visit(type, data, size)` for each attribute after a body of type Body.
template <class Body, class Visit>
void forEachAttribute(const nlmsghdr& header, Visit&& visit) {
    // Attributes begin after the header and the aligned body: for the 8-byte ifaddrmsg that is
    // offset 24, and 24 is also what is taken off the message length.
    const auto* start = reinterpret_cast<const unsigned char*>(NLMSG_DATA(&header)) + NLMSG_ALIGN(sizeof(Body));
    // The arithmetic is signed so that a message shorter than its body gives a negative length,
    // which RTA_OK rejects, instead of wrapping to a huge one.
    auto length = static_cast<int>(header.nlmsg_len) - static_cast<int>(NLMSG_LENGTH(NLMSG_ALIGN(sizeof(Body))));
    for (auto* attribute = reinterpret_cast<const rtattr*>(start); RTA_OK(attribute, length);
         attribute = RTA_NEXT(attribute, length))
        visit(attribute->rta_type, static_cast<const unsigned char*>(RTA_DATA(attribute)),
              static_cast<std::size_t>(RTA_PAYLOAD(attribute)));
}

// Copies bytes because attribute data need not be aligned for T. On a short payload `out` is left
// untouched, so callers can preset a fallback.
template <class T>
bool readScalar(const unsigned char* data, std::size_t size, T& out) {
    if (size < sizeof(T)) return false;
    std::memcpy(&out, data, sizeof(T));
    return true;
}

// `types` runs parallel to state.links: both grow by one entry together, and dumpOnce() pairs them
// by index. Returning early must skip both.
void addLink(const nlmsghdr& header, RoutingState& state, std::vector<unsigned short>& types) {
    const auto* info = bodyOf<ifinfomsg>(header);
    if (!info || header.nlmsg_type != RTM_NEWLINK) return;
    RoutingLink link;
    link.index = info->ifi_index;
    link.flags = info->ifi_flags;
    forEachAttribute<ifinfomsg>(header, [&](unsigned short type, const unsigned char* data, std::size_t size) {
        // The size bounds the search for the terminator, so a name without one cannot be read past
        // its attribute.
        if (type == IFLA_IFNAME) link.name.assign(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    });
    state.links.push_back(std::move(link));
    types.push_back(info->ifi_type);
}

void addAddress(const nlmsghdr& header, RoutingState& state) {
    const auto* info = bodyOf<ifaddrmsg>(header);
    if (!info || header.nlmsg_type != RTM_NEWADDR) return;
    // The field in the body holds only eight bits; the IFA_FLAGS attribute, when present, replaces
    // it with the full 32-bit set.
    std::uint32_t flags = info->ifa_flags;
    forEachAttribute<ifaddrmsg>(header, [&](unsigned short type, const unsigned char* data, std::size_t size) {
        if (type == IFA_FLAGS) readScalar(data, size, flags);
    });
    // The last value is false while duplicate address detection is still running or after it has
    // failed, since such an address cannot be used normally.
    state.addresses.push_back(RoutingAddress{static_cast<int>(info->ifa_index), info->ifa_family, info->ifa_scope,
                                             (flags & (IFA_F_TENTATIVE | IFA_F_DADFAILED)) == 0});
}

// Walks the variable-length hop records of a multipath route. The remaining length is reduced
// before `hop` moves, because both steps need the current record's size: two 16-byte records take
// it from 32 to 16 to 0.
void addNextHops(const unsigned char* data, std::size_t size, RoutingRoute& route) {
    auto length = static_cast<int>(size);
    for (auto* hop = reinterpret_cast<const rtnexthop*>(data); RTNH_OK(hop, length);
         length -= static_cast<int>(RTNH_ALIGN(hop->rtnh_len)), hop = RTNH_NEXT(hop))
        route.outputLinks.push_back(hop->rtnh_ifindex);
}

// Only default routes matter to a path; the others are not kept.
void addRoute(const nlmsghdr& header, RoutingState& state) {
    const auto* info = bodyOf<rtmsg>(header);
    if (!info || header.nlmsg_type != RTM_NEWROUTE || info->rtm_dst_len != 0) return;
    RoutingRoute route;
    route.family = info->rtm_family;
    route.destinationLength = info->rtm_dst_len;
    // This field has eight bits, so table numbers above 255 do not fit; RTA_TABLE below overrides
    // it with the full number.
    route.table = info->rtm_table;
    route.type = info->rtm_type;
    forEachAttribute<rtmsg>(header, [&](unsigned short type, const unsigned char* data, std::size_t size) {
        int link = 0;
        if (type == RTA_TABLE) readScalar(data, size, route.table);
        else if (type == RTA_OIF && readScalar(data, size, link)) route.outputLinks.push_back(link);
        else if (type == RTA_MULTIPATH) addNextHops(data, size, route);
    });
    state.routes.push_back(std::move(route));
}

// Builds a fresh state on each call, so an interrupted attempt leaves nothing behind. The sequence
// is the caller's and keeps counting: if the address dump numbered 2 is interrupted, the next
// attempt starts at 3.
RoutingState dumpOnce(int fd, const std::filesystem::path& sysfsNet, std::uint32_t& sequence) {
    RoutingState state;
    std::vector<unsigned short> hardwareTypes;
    sendDumpRequest(fd, RTM_GETLINK, sizeof(ifinfomsg), ++sequence);
    receiveDump(fd, sequence, [&](const nlmsghdr& h) { addLink(h, state, hardwareTypes); });
    sendDumpRequest(fd, RTM_GETADDR, sizeof(ifaddrmsg), ++sequence);
    receiveDump(fd, sequence, [&](const nlmsghdr& h) { addAddress(h, state); });
    sendDumpRequest(fd, RTM_GETROUTE, sizeof(rtmsg), ++sequence);
    receiveDump(fd, sequence, [&](const nlmsghdr& h) { addRoute(h, state); });
    for (std::size_t i = 0; i < state.links.size(); ++i)
        state.links[i].kind =
            classifyNetworkInterface(sysfsNet, state.links[i].name, state.links[i].flags, hardwareTypes[i]);
    return state;
}

} // namespace

std::uint32_t routingChangeGroups() {
    return RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
}

// The port id stays zero, which lets the kernel assign a unique one, so several of these sockets
// can be open in one process. If bind fails, `fd` closes the socket as the exception leaves.
UniqueFd openRoutingSocket(std::uint32_t groups, bool nonBlocking) {
    UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), NETLINK_ROUTE));
    if (!fd) throw posixError(errno, "netlink socket");
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = groups;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) throw posixError(errno, "netlink bind");
    return fd;
}

RoutingState readRoutingState(const std::filesystem::path& sysfsNet) {
    // Joining no groups keeps change notifications out of the dump answers, and a blocking socket
    // lets recvmsg wait for each answer.
    UniqueFd fd = openRoutingSocket(0, false);
    std::uint32_t sequence = 0;
    for (int attempt = 1;; ++attempt) {
        try {
            return dumpOnce(fd.get(), sysfsNet, sequence);
        } catch (const DumpInterrupted&) {
            // Attempts 1 to 4 loop straight into another dump; an interruption on the fifth gives
            // up with EAGAIN. Other errors are not caught and end the read at once.
            if (attempt == kDumpAttempts) throw posixError(EAGAIN, "netlink dump kept changing");
        }
    }
}

} // namespace zelvor
