#pragma once
// Which Host a request may name. A page on another site can make the operator's browser reach
// the console through a name of its own that it points at the stage (DNS rebinding); such a
// request names that site's host. Only the names and addresses of this machine are taken.

#include <string>
#include <string_view>
#include <vector>

namespace lumra::web {

class HostCheck {
public:
    // The names and addresses a request may name: `bindHost` (the host of the address the
    // console listens on), localhost, loopback addresses, this machine's host name (also with
    // ".local", as tablets find it on the show network) and the addresses of its interfaces.
    static HostCheck ForThisMachine(std::string_view bindHost);
    // Only `names` (lower case) and loopback addresses; for tests.
    explicit HostCheck(std::vector<std::string> names) : names(std::move(names)) {}

    // Whether a Host header's value ("name", "name:port", "[v6]:port") is one of them.
    bool Allows(std::string_view host) const;

private:
    std::vector<std::string> names;  // lower case; addresses in their usual text
};

}  // namespace lumra::web
