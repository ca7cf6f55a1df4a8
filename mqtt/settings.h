#pragma once
// How the stage joins a message broker, read once from the environment: LUMRA_MQTT names the
// broker, LUMRA_NAME the stage among the others of a show, and the secured case's CA file, user
// and password file. No broker when LUMRA_MQTT is unset or empty.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "base/error.h"

namespace lumra::mqtt {

// A stage's name is one level of a topic and a part of its client id: short, and only letters,
// digits, `-` and `_`, so that it can hold no topic separator nor wildcard.
inline constexpr size_t kMaxNameBytes = 64;
// A password file holds one password: anything longer is not one.
inline constexpr size_t kMaxPasswordBytes = 4096;
// LUMRA_SYNC_LEAD_MS at most: a cue waiting for its time holds the cues after it.
inline constexpr int kMaxSyncLeadMs = 5000;
// LUMRA_SYNC_LEAD_MS when unset: GO to the last of a few stages takes ~10 ms on a show network
// with a local broker (bench/mqtt); the lead leaves room for a busy machine and Wi-Fi.
inline constexpr int kDefaultSyncLeadMs = 100;
// LUMRA_MQTT: a host name and a port, with room to spare.
inline constexpr size_t kMaxAddressBytes = 512;

struct Settings {
    std::string Host;
    int Port = 1883;
    bool Tls = false;      // mqtts://
    std::string CaFile;    // LUMRA_MQTT_CAFILE; with Tls only, required there
    std::string User;      // LUMRA_MQTT_USER; empty for anonymous
    std::string Password;  // the first line of LUMRA_MQTT_PASSWORD_FILE; never logged
    std::string Name;      // LUMRA_NAME, or the host name
    // LUMRA_SYNC_LEAD_MS: how far ahead of a GO its stages are told to show its cue.
    int SyncLeadMs = kDefaultSyncLeadMs;

    // "mqtt://host:port" as given, for the log: it holds no secret.
    std::string Address() const;
};

using Lookup = std::function<std::optional<std::string>(const char* name)>;

// Whether `name` may name a stage.
bool ValidName(const std::string& name);

// The broker's settings from `environment`, none when LUMRA_MQTT is unset or empty; an error
// naming the variable for a value that cannot be used. `hostName` is LUMRA_NAME's default: its
// first label (before a dot) is taken.
Result<std::optional<Settings>> ReadSettings(const Lookup& environment,
                                             const std::string& hostName);

// This machine's host name.
std::string HostName();

}  // namespace lumra::mqtt
