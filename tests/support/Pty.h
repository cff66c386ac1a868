#pragma once
// A pseudo-terminal pair for tests that put the real serial port class on a line:
// the program opens the slave like an adapter, the test plays the bus on the master.

#include <QString>

#include <string>
#include <string_view>

namespace velt::test {

class Pty {
public:
    // Opens a master in raw mode; throws std::runtime_error when the system has no ptys.
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    QString slave_path() const { return _slave_path; }
    bool is_open() const { return _master >= 0; }

    // Writes all bytes to the master side.
    void write(std::string_view bytes);
    // Waits up to `timeout` seconds for data, then returns what has arrived (maybe nothing).
    std::string read_some(double timeout);
    // Reads until `count` bytes arrived or `timeout` passed.
    std::string read_exactly(std::size_t count, double timeout);
    // Closing the master hangs up the slave, as pulling an adapter does.
    void close_master();

    // Points `link` (replaced atomically) at this pty's slave.
    void link_as(const QString& link) const;

private:
    int _master = -1;
    QString _slave_path;
};

}  // namespace velt::test
