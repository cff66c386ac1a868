#pragma once
// Writes the module cache off the owner's thread, at most once per interval while
// identify values keep arriving. The owner says that the cache is out of date; the
// saver takes the modules from it when the interval allows (on the owner's thread,
// where the registry lives) and a worker renders, writes, syncs and renames the
// file. A newer set of modules waiting for the worker replaces an older one.

#include "model/ModuleCache.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class QTimer;

namespace velt {

class ModuleCacheSaver : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds DEFAULT_INTERVAL{2000};

    using Snapshot = std::function<std::vector<CachedModule>()>;

    // `snapshot` is called on the owner's thread, whenever a save is due.
    ModuleCacheSaver(ModuleCache cache, Snapshot snapshot, std::chrono::milliseconds interval = DEFAULT_INTERVAL,
                     QObject* parent = nullptr);
    // Waits for a write in progress; what is only marked stale is not written (see flush).
    ~ModuleCacheSaver() override;

    // The cache is out of date: a save follows as soon as the interval since the last one allows.
    void request();
    // Writes now what is out of date and waits until the file is written.
    void flush();
    // Forgets what is out of date and waits for a write in progress (before the file is deleted).
    void discard();
    // Blocks until the worker has nothing to do.
    void wait_idle();

    bool pending() const { return _stale; }
    // Files written since the start, failures included.
    int saves() const;

signals:
    // On the owner's thread, after each write: how many modules the file's bound left out.
    void saved(qsizetype left_out);
    // The failure is also written to standard output by the worker, so one at exit is not lost.
    void save_failed(const QString& error);

private:
    // On the owner's thread, invoked by name from the worker (see Backend::_deliver).
    Q_INVOKABLE void _report(qint64 left_out, const QString& error);
    void _due();
    void _hand_over();
    void _run();

    const ModuleCache _cache;
    const Snapshot _snapshot;
    const std::chrono::milliseconds _interval;
    QTimer* _timer = nullptr;
    QElapsedTimer _since_last;
    bool _stale = false;

    // Between the owner and the worker: the modules to write next, whether the
    // worker is writing, the count and the stop request.
    mutable std::mutex _lock;
    std::condition_variable _wake;
    std::condition_variable _idle;
    std::optional<std::vector<CachedModule>> _next;
    bool _writing = false;
    bool _stop = false;
    int _saves = 0;
    std::thread _worker;
};

}  // namespace velt
