#pragma once
// One module's part in a verified roll-out: skip it when it already runs the
// archive, else upload (resuming), install, restart and wait until it identifies
// again running the archive. Talks through one firmware and one settings
// transport; no thread of its own, the roll-out job calls it on its worker.

#include "connection/ThreadEvent.h"
#include "firmware/Archive.h"
#include "firmware/FirmwareTransport.h"
#include "firmware/FirmwareUploader.h"
#include "json/Json.h"
#include "settings/SettingsTransport.h"

#include <QString>

#include <functional>
#include <optional>
#include <string>

namespace velt {

// Whether a module in firmware status `status` that identifies with firmware
// `running` runs the archive. A plain archive names its version. A protected one
// does not: it counts as running when the module reports exactly this transfer
// installed and, if the status names the installed version, identifies with it.
bool runs_archive(const ArchiveInfo& archive, const Json& status, const std::string& running);

// A status after which waiting longer cannot help: the installed firmware failed
// to start and the module went back to its previous one.
bool rolled_back(const Json& status);

struct RolloutTiming {
    double identify_wait = 120.0;  // after the restart, for the module to run the archive
    double poll_interval = 1.0;    // between two identify requests while waiting
    int identify_attempts = 5;     // identify requests before anything was sent
};

struct RolloutOutcome {
    enum class Kind { UpToDate, Verified, NotVerified };
    Kind kind = Kind::Verified;
    std::string running;  // the firmware the module identified with last
};

class RolloutModule {
public:
    using StageFunction = std::function<void(const QString& stage)>;

    // Both transports are started. `cancelled` ends the waits between requests.
    RolloutModule(ArchiveInfo archive, FirmwareTransport& firmware, SettingsTransport& settings,
                  const ThreadEvent& cancelled, RolloutTiming timing, StageFunction stage = {},
                  FirmwareUploader::ProgressFunction progress = {});

    // Throws OperationError for a module that failed before or without answering
    // (including "firmware operation cancelled").
    RolloutOutcome run();

private:
    std::optional<std::string> _identify_once();
    std::string _identify_before();
    RolloutOutcome _await_archive(FirmwareUploader& uploader);
    void _stage(const QString& text);
    void _check_cancelled() const;

    const ArchiveInfo _archive;
    FirmwareTransport& _firmware;
    SettingsTransport& _settings;
    const ThreadEvent& _cancelled;
    const RolloutTiming _timing;
    const StageFunction _stage_function;
    const FirmwareUploader::ProgressFunction _progress;
    QString _last_identify_error;
};

}  // namespace velt
