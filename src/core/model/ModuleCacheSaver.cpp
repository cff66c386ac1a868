/*
 * A request marks the data stale and arms a single-shot timer; when that fires, the owner's thread
 * takes a snapshot and puts it in a one-place slot, from which the worker moves it out and saves
 * it. The mutex guards the slot, the writing and stop flags and the count, while the stale flag,
 * timer and elapsed clock are used without it and so belong to the owner's thread. Results return
 * through a queued call.
 */
#include "model/ModuleCacheSaver.h"

#include "util/StdoutLine.h"

#include <QTimer>

#include <utility>

namespace velt {

ModuleCacheSaver::ModuleCacheSaver(ModuleCache cache, Snapshot snapshot, std::chrono::milliseconds interval,
                                   QObject* parent)
    : QObject(parent), _cache(std::move(cache)), _snapshot(std::move(snapshot)), _interval(interval) {
    _timer = new QTimer(this);
    _timer->setSingleShot(true);
    connect(_timer, &QTimer::timeout, this, &ModuleCacheSaver::_due);
    _worker = std::thread([this] { _run(); });
}

ModuleCacheSaver::~ModuleCacheSaver() {
    {
        std::lock_guard guard(_lock);
        _stop = true;
    }
    _wake.notify_all();
    _worker.join();
}

void ModuleCacheSaver::request() {
    _stale = true;
    if (_timer->isActive()) return;
    // The first save right away (on the next turn, so a burst is taken as one);
    // then at most one per interval.
    const qint64 wait = _since_last.isValid() ? _interval.count() - _since_last.elapsed() : 0;
    // With an interval of 2000 ms and 500 ms elapsed the wait is 1500 ms; after 2600 ms it would
    // be -600 and becomes 0.
    _timer->start(static_cast<int>(std::max<qint64>(0, wait)));
}

void ModuleCacheSaver::_due() {
    if (_stale) _hand_over();
}

void ModuleCacheSaver::_hand_over() {
    // Cleared before the snapshot is taken, so a request made meanwhile marks the data stale
    // again.
    _stale = false;
    _since_last.start();
    std::vector<CachedModule> modules = _snapshot();
    {
        std::lock_guard guard(_lock);
        _next = std::move(modules);
    }
    _wake.notify_all();
}

void ModuleCacheSaver::flush() {
    _timer->stop();
    if (_stale) _hand_over();
    wait_idle();
}

void ModuleCacheSaver::discard() {
    _timer->stop();
    _stale = false;
    {
        std::lock_guard guard(_lock);
        _next.reset();
    }
    wait_idle();
}

void ModuleCacheSaver::wait_idle() {
    std::unique_lock guard(_lock);
    // Both conditions are needed: during a write the slot is already empty.
    _idle.wait(guard, [this] { return !_next && !_writing; });
}

int ModuleCacheSaver::saves() const {
    std::lock_guard guard(_lock);
    return _saves;
}

void ModuleCacheSaver::_run() {
    std::unique_lock guard(_lock);
    for (;;) {
        _wake.wait(guard, [this] { return _stop || _next; });
        // A filled slot goes before the stop flag, so modules already handed over are still
        // written when the saver is destroyed.
        if (!_next) return;  // stopping with nothing left
        std::vector<CachedModule> modules = std::move(*_next);
        _next.reset();
        _writing = true;
        // The file is written without the lock, so the owner can hand over newer modules without
        // waiting for the disk.
        guard.unlock();
        QString error;
        qsizetype left_out = 0;
        try {
            left_out = static_cast<qsizetype>(_cache.save(modules));
        } catch (const std::exception& failure) {
            error = QString::fromStdString(failure.what());
            write_stdout_line(QStringLiteral("Cannot save module cache: %1").arg(error));
        }
        guard.lock();
        _writing = false;
        ++_saves;
        _idle.notify_all();
        // The owner's thread hears of it; the destructor joins this thread before
        // the object goes, so the object is still there when this is posted.
        QMetaObject::invokeMethod(this, "_report", Qt::QueuedConnection, Q_ARG(qint64, left_out),
                                  Q_ARG(QString, error));
    }
}

void ModuleCacheSaver::_report(qint64 left_out, const QString& error) {
    if (error.isEmpty()) {
        emit saved(static_cast<qsizetype>(left_out));
    } else {
        emit save_failed(error);
    }
}

}  // namespace velt
