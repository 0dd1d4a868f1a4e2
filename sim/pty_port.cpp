#include "sim/pty_port.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace kestrova::sim {

namespace {

std::string errnoText(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

PtyPort::PtyPort(uint8_t number, std::string driver, std::string portFolder)
    : number_(number), driver_(std::move(driver)), folder_(std::move(portFolder))
{
    linkPath_ = folder_ + "/COM" + std::to_string(number_) + "." + driver_;
}

PtyPort::~PtyPort() { unplug(); }

bool PtyPort::plug(std::string& error)
{
    if (plugged()) return true;
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) {
        error = errnoText("posix_openpt");
        return false;
    }
    char name[128] = {};
    if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
        error = errnoText("pty set-up");
        ::close(master);
        return false;
    }
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    if (slave < 0 || tcgetattr(slave, &tio) != 0) {
        error = errnoText(name);
        if (slave >= 0) ::close(slave);
        ::close(master);
        return false;
    }
    // Raw: no echo, no line editing, no CR/LF translation, 8 bits.
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

    // Publish atomically: a link under a temporary name renamed over the
    // final one, so a stale link of the same name is replaced in one step.
    // The temporary name does not start with "COM", so port enumeration
    // never lists it.
    const std::string temp = folder_ + "/.COM" + std::to_string(number_) + "." + driver_ + ".new";
    ::unlink(temp.c_str());
    if (::symlink(name, temp.c_str()) != 0 || ::rename(temp.c_str(), linkPath_.c_str()) != 0) {
        error = errnoText(linkPath_.c_str());
        ::unlink(temp.c_str());
        ::close(slave);
        ::close(master);
        return false;
    }
    master_ = master;
    slave_ = slave;
    ptyPath_ = name;
    return true;
}

void PtyPort::unplug()
{
    if (!plugged()) return;
    removeLink();
    ::close(master_);
    ::close(slave_);
    master_ = -1;
    slave_ = -1;
    ptyPath_.clear();
}

void PtyPort::removeLink()
{
    // Only our own link: another simulator may have taken the name since.
    char target[256] = {};
    const ssize_t n = ::readlink(linkPath_.c_str(), target, sizeof target - 1);
    if (n > 0 && ptyPath_ == std::string(target, std::size_t(n))) ::unlink(linkPath_.c_str());
}

}  // namespace kestrova::sim
