// Code pages. A POSIX name is bytes, shown as it is, and terminals take
// UTF-8, so both code pages are UTF-8 and the console's never changes.
#include "../core/kernel32.h"

UINT WINAPI GetACP() {
    return CP_UTF8;
}

UINT WINAPI GetConsoleOutputCP() {
    return CP_UTF8;
}

BOOL WINAPI SetConsoleOutputCP(UINT) {
    return 1;
}
