#pragma once
// The module's end of the firmware protocol: one archive transfer at a time,
// keyed by the first 16 hex digits of the archive's SHA-256, kept across restarts.

#include "firmware/Archive.h"
#include "json/Json.h"

#include <optional>
#include <string>

namespace velt::sim {

class SimFirmware {
public:
    static constexpr long long MAX_ARCHIVE_SIZE = velt::MAX_ARCHIVE_SIZE;
    static constexpr int MAX_CHUNK = velt::CHUNK_SIZE;
    // Flash writing of an install takes a while; the answer comes this much later.
    static constexpr double INSTALL_TIME = 2.5;

    // Handles one firmware request (the object under "fw"); returns the answer object,
    // "request_id" first when the request had one. `extra_delay` gets the time the
    // module needs beyond its usual processing time.
    Json handle(const Json& request, double& extra_delay);

    // At a restart an installed archive becomes the running firmware, or fails and
    // is rolled back. Returns the version now running when it changed.
    std::optional<std::string> on_restart(bool fail_start);

    // Factory reset: the file system and the transfer are erased.
    void erase();

    const std::string& state() const { return _state; }

private:
    Json _answer(const std::string& state) const;
    Json _error(const std::string& message) const;
    // Version named by an archive, or nullopt with `error` set when it is not one.
    static std::optional<std::string> _archive_version(const std::string& archive, const std::string& id,
                                                       std::string& error);

    std::string _state = "idle";  // idle, receiving, ready, installed, rolled_back
    std::string _id;              // transfer id
    std::string _sha256;          // announced digest, lower-case hex
    long long _size = 0;
    std::string _data;            // bytes received so far
    std::string _version;         // of the installed archive
    std::string _reason;          // of a roll-back
    bool _activated = false;      // the installed archive has been started
};

}  // namespace velt::sim
