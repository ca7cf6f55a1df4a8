/*
 * Turns environment variables into one Settings value, or into nothing when no broker is named.
 * ReadSettings goes through the address, the CA file, the login, the sync lead and the name in
 * that order and returns at the first value it cannot use, so a later mistake shows only once the
 * earlier ones are gone. Variables come through the Lookup passed in, and the password file is the
 * one file opened here.
 */
#include "mqtt/settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>

#include "base/unique_fd.h"

namespace lumra::mqtt {
namespace {

// Unset and set but empty come out alike, as an empty string, so callers test only for empty.
std::string nonEmpty(const Lookup& environment, const char* name) {
    std::optional<std::string> value = environment(name);
    return value ? *value : std::string{};
}

// The password: the file's first line, read within kMaxPasswordBytes.
Result<std::string> readPassword(const std::string& path) {
    // O_NONBLOCK keeps the open from hanging when the path is a FIFO that nobody writes to, and
    // O_NOCTTY keeps a terminal from becoming the controlling one.
    UniqueFd fd{open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    if (!fd)
        return Failure("LUMRA_MQTT_PASSWORD_FILE cannot be opened: " +
                       std::string(strerror(errno)));
    // One byte past the limit tells a file of exactly 4096 bytes, which is accepted, from a longer
    // one. The limit counts the whole file, not just its first line.
    std::string text(kMaxPasswordBytes + 1, '\0');
    size_t got = 0;
    while (got < text.size()) {
        ssize_t n = read(fd.Get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            return Failure("LUMRA_MQTT_PASSWORD_FILE cannot be read: " +
                           std::string(strerror(errno)));
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    if (got > kMaxPasswordBytes)
        return Failure("LUMRA_MQTT_PASSWORD_FILE holds more than " +
                       std::to_string(kMaxPasswordBytes) + " bytes");
    text.resize(got);
    if (size_t end = text.find_first_of("\r\n"); end != std::string::npos) text.resize(end);
    return text;
}

}  // namespace

std::string Settings::Address() const {
    return std::string(Tls ? "mqtts://" : "mqtt://") + Host + ":" + std::to_string(Port);
}

bool ValidName(const std::string& name) {
    if (name.empty() || name.size() > kMaxNameBytes) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_'))
            return false;
    return true;
}

std::string HostName() {
    // The last byte stays zero, so a name cut short by gethostname is still terminated.
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

Result<std::optional<Settings>> ReadSettings(const Lookup& environment,
                                             const std::string& hostName) {
    std::string address = nonEmpty(environment, "LUMRA_MQTT");
    if (address.empty()) return std::nullopt;
    const std::string kForm = "LUMRA_MQTT must be mqtt://HOST:PORT or mqtts://HOST:PORT";
    if (address.size() > kMaxAddressBytes)
        return Failure("LUMRA_MQTT is longer than " + std::to_string(kMaxAddressBytes) + " bytes");
    Settings settings;
    std::string rest;
    if (address.starts_with("mqtt://")) {
        rest = address.substr(7);
    } else if (address.starts_with("mqtts://")) {
        rest = address.substr(8);
        settings.Tls = true;
        settings.Port = 8883;
    } else {
        return Failure(kForm);
    }
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    // The last colon splits off the port, so [::1]:1884 gives port 1884 and leaves [::1], whose
    // brackets come off below. Without a colon the scheme's default stays, 1883 or 8883.
    size_t colon = rest.rfind(':');
    if (colon != std::string::npos) {
        std::string port = rest.substr(colon + 1);
        int value = 0;
        auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
        // from_chars stops at the first character that is no digit, so the end check is what
        // refuses 1883x; a number too large for int arrives as an error.
        if (port.empty() || error != std::errc{} || end != port.data() + port.size() || value < 1 ||
            value > 65535)
            return Failure(kForm + " (a port from 1 to 65535)");
        settings.Port = value;
        rest.resize(colon);
    }
    if (rest.starts_with('[') && rest.ends_with(']')) rest = rest.substr(1, rest.size() - 2);
    // Refusing @ keeps the user:password@host form out of Host, which Address prints.
    if (rest.empty() || rest.find_first_of("/@[] ") != std::string::npos) return Failure(kForm);
    settings.Host = rest;

    settings.CaFile = nonEmpty(environment, "LUMRA_MQTT_CAFILE");
    if (settings.Tls && settings.CaFile.empty())
        return Failure("LUMRA_MQTT names mqtts:// and LUMRA_MQTT_CAFILE is unset");
    settings.User = nonEmpty(environment, "LUMRA_MQTT_USER");
    std::string passwordFile = nonEmpty(environment, "LUMRA_MQTT_PASSWORD_FILE");
    if (!passwordFile.empty()) {
        if (settings.User.empty())
            return Failure("LUMRA_MQTT_PASSWORD_FILE is set and LUMRA_MQTT_USER is not");
        settings.Password = LUMRA_TRY(readPassword(passwordFile));
    }

    if (std::string lead = nonEmpty(environment, "LUMRA_SYNC_LEAD_MS"); !lead.empty()) {
        int value = -1;
        auto [end, error] = std::from_chars(lead.data(), lead.data() + lead.size(), value);
        if (error != std::errc{} || end != lead.data() + lead.size() || value < 0 ||
            value > kMaxSyncLeadMs)
            return Failure("LUMRA_SYNC_LEAD_MS must be milliseconds from 0 to " +
                           std::to_string(kMaxSyncLeadMs));
        settings.SyncLeadMs = value;
    }

    // A name that is set but unusable is an error and does not fall back to the host name.
    std::optional<std::string> name = environment("LUMRA_NAME");
    if (name && !name->empty()) {
        if (!ValidName(*name))
            return Failure("LUMRA_NAME must be 1 to " + std::to_string(kMaxNameBytes) +
                           " letters, digits, '-' or '_'");
        settings.Name = *name;
    } else {
        // stage-2.local becomes stage-2; without a dot, find gives npos and substr takes the whole
        // name.
        settings.Name = hostName.substr(0, hostName.find('.'));
        if (!ValidName(settings.Name))
            return Failure("the host name cannot name this stage on the broker: set LUMRA_NAME");
    }
    return settings;
}

}  // namespace lumra::mqtt
