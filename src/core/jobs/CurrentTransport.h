#pragma once
// A job's hold on the transport of the module it is working on, so that a cancel
// from the GUI thread reaches it. The worker sets and clears it; `cancel` may run
// at any moment on another thread.

#include "connection/SerialPort.h"
#include "util/StdoutLine.h"

#include <QString>

#include <exception>
#include <memory>
#include <mutex>

namespace velt {

template <class Transport>
class CurrentTransport {
public:
    using Ptr = std::shared_ptr<Transport>;

    void set(Ptr transport) {
        const std::lock_guard lock(_lock);
        _transport = std::move(transport);
    }

    void clear() {
        Ptr released;
        {
            const std::lock_guard lock(_lock);
            released.swap(_transport);
        }
        // The last reference may go here; a transport's destructor never runs under the lock.
    }

    // Cancels the transport in use, if any, keeping it alive meanwhile.
    void cancel() {
        Ptr transport;
        {
            const std::lock_guard lock(_lock);
            transport = _transport;
        }
        // Our own reference keeps it alive even if the worker stops and drops it now.
        if (transport) transport->cancel();
    }

    // Worker: stops `transport` (if one was made) exactly once and lets go of it
    // before the next one exists. Stop is documented harmless, but nothing may
    // escape a worker: a failure becomes "{failure_prefix}{error}" on standard output.
    void release(Ptr& transport, const QString& failure_prefix) {
        if (transport) {
            try {
                transport->stop();
            } catch (const std::exception& error) {
                write_stdout_line(failure_prefix + QString::fromStdString(describe_error(error)));
            } catch (...) {
                write_stdout_line(failure_prefix + QStringLiteral("unknown error"));
            }
        }
        clear();
        transport.reset();
    }

private:
    std::mutex _lock;
    Ptr _transport;
};

}  // namespace velt
