// Code pages. A POSIX name is bytes, shown as it is, and terminals take
// UTF-8, so both code pages are UTF-8 and the console's never changes.
#include "../core/kernel32.h"

static const UINT code_page_utf8 = 65001;

UINT WINAPI GetACP() {
    return code_page_utf8;
}

UINT WINAPI GetConsoleOutputCP() {
    return code_page_utf8;
}

BOOL WINAPI SetConsoleOutputCP(UINT) {
    return 1;
}
