// The kernel's termios2 for baud rates without a B-constant. This file must not include the C
// library's <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

bool setCustomBaudRate(int fd, int baud)
{
    struct termios2 tio;
    if (::ioctl(fd, TCGETS2, &tio) < 0)
        return false;
    tio.c_cflag &= ~CBAUD;
    tio.c_cflag |= BOTHER;
    tio.c_cflag &= ~(CBAUD << IBSHIFT);
    tio.c_cflag |= BOTHER << IBSHIFT;
    tio.c_ispeed = static_cast<speed_t>(baud);
    tio.c_ospeed = static_cast<speed_t>(baud);
    if (::ioctl(fd, TCSETS2, &tio) < 0)
        return false;
    if (::ioctl(fd, TCGETS2, &tio) < 0)
        return false;
    // A rate the hardware cannot come near is refused rather than silently changed.
    const long got = static_cast<long>(tio.c_ospeed);
    const long diff = got > baud ? got - baud : baud - got;
    return diff * 50 <= baud;
}
