// Text as the programs see it: its length in bytes, and its code pages. A
// POSIX name is bytes, shown as it is, and terminals take UTF-8, so both
// code pages are UTF-8 and the console's never changes.
#include "../core/kernel32.h"

int WINAPI lstrlenA(LPCSTR lpString) {
    if (lpString == nullptr)
        return 0;
    int length = 0;
    while (lpString[length] != '\0')
        length++;
    return length;
}

UINT WINAPI GetACP() {
    return CP_UTF8;
}

UINT WINAPI GetConsoleOutputCP() {
    return CP_UTF8;
}

BOOL WINAPI SetConsoleOutputCP(UINT) {
    return 1;
}
