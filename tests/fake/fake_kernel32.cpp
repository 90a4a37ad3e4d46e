#include "fake_kernel32.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace fake {
namespace {

enum class Kind { directory, file, link };

struct Node {
    std::string path;
    Kind kind;
    std::string bytes;
    unsigned long long size;
    std::string target;
    bool reparse_point; // a link listed as a junction is
};

enum class SlotKind { file, search };

struct Slot {
    bool in_use;
    SlotKind kind;
    std::string path; // as the caller gave it, which failures are matched against
    size_t node;
    DWORD share; // CreateFileA's share mode
    unsigned long long position;
    std::vector<WIN32_FIND_DATAA> entries;
    size_t next;
    int next_calls; // FindNextFileA calls that succeeded in this search
};

struct Failure {
    Call call;
    std::string path;
    int after;
    int succeeded;
};

struct Swap {
    Call call;
    std::string call_path;
    std::string path;
    std::string target;
};

// The machine the calls run on, as reset() leaves it and the tests lay it.
std::vector<Node> nodes;
std::vector<Failure> failures;
std::vector<Swap> swaps;
Slot slots[64];
int std_input;
int std_output;
int std_error;
std::string written;
std::string error_written;
bool error_console;
bool output_console;
DWORD output_type;
bool output_missing;
PHANDLER_ROUTINE control_handler;
SHORT console_width;
std::string command_line;
DWORD tick_count;
bool cut_pending;
bool cut_fails;
DWORD cut_count;
DWORD write_error;
DWORD last_error;

std::string parent_of(const std::string& path) {
    size_t separator = path.rfind('\\');
    return separator == std::string::npos ? std::string() : path.substr(0, separator);
}

long find_node(const std::string& path) {
    for (size_t n = 0; n < nodes.size(); n++)
        if (nodes[n].path == path)
            return (long)n;
    return -1;
}

// The node a path leads to, through links, the last name's too unless
// follow_last is false and it is a junction; or -1.
long resolve(const std::string& path, bool follow_last = true) {
    size_t start = path.find('\\');
    std::string current = path.substr(0, start);
    long node = -1;
    while (start != std::string::npos) {
        size_t end = path.find('\\', start + 1);
        current += path.substr(start, end == std::string::npos ? end : end - start);
        start = end;
        node = find_node(current);
        if (node < 0)
            return -1;
        if (nodes[node].kind == Kind::link &&
            (follow_last || start != std::string::npos || !nodes[node].reparse_point)) {
            current = nodes[node].target;
            node = find_node(current);
            if (node < 0)
                return -1;
        }
    }
    return node;
}

bool is_directory(const Node& node) {
    if (node.kind != Kind::link)
        return node.kind == Kind::directory;
    long target = resolve(node.target);
    return target >= 0 && nodes[target].kind == Kind::directory;
}

// Whether this call fails; counts it as a success where it does not.
// FindNextFileA passes the count of its own search.
bool fails(Call call, const std::string& path, int* search_count = nullptr) {
    for (Failure& failure : failures) {
        if (failure.call != call || !(failure.path.empty() || failure.path == path))
            continue;
        int& succeeded = search_count != nullptr ? *search_count : failure.succeeded;
        if (succeeded >= failure.after)
            return true;
        succeeded++;
        return false;
    }
    return false;
}

Slot* new_slot(SlotKind kind, const std::string& path, size_t node) {
    for (Slot& slot : slots)
        if (!slot.in_use) {
            slot = Slot{true, kind, path, node, 0, 0, {}, 0, 0};
            return &slot;
        }
    std::abort();
}

Slot* slot_of(HANDLE handle, SlotKind kind) {
    for (Slot& slot : slots)
        if (handle == &slot && slot.in_use && slot.kind == kind)
            return &slot;
    return nullptr;
}

// Whether Windows lets path be renamed: no handle open on it lacks
// FILE_SHARE_DELETE.
bool may_rename(const std::string& path) {
    for (const Slot& slot : slots)
        if (slot.in_use && slot.kind == SlotKind::file && nodes[slot.node].path == path &&
            !(slot.share & FILE_SHARE_DELETE))
            return false;
    return true;
}

// Runs the swaps due before this call: each once, whether Windows let it
// happen or not.
void swap_before(Call call, const std::string& path) {
    for (size_t n = 0; n < swaps.size(); n++) {
        Swap swap = swaps[n];
        if (swap.call != call || swap.call_path != path)
            continue;
        swaps.erase(swaps.begin() + (long)n--);
        if (!may_rename(swap.path))
            continue;
        std::string moved = swap.path + "-moved";
        for (Node& node : nodes)
            if (node.path == swap.path || node.path.rfind(swap.path + "\\", 0) == 0)
                node.path = moved + node.path.substr(swap.path.size());
        nodes.push_back({swap.path, Kind::link, {}, 0, swap.target, true});
    }
}

BOOL close_slot(HANDLE handle, SlotKind kind) {
    Slot* slot = slot_of(handle, kind);
    if (slot == nullptr)
        return false;
    slot->in_use = false;
    return true;
}

WIN32_FIND_DATAA entry(const std::string& name, bool directory, bool reparse_point = false) {
    WIN32_FIND_DATAA data{};
    data.dwFileAttributes = directory ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    if (reparse_point)
        data.dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    name.copy(data.cFileName, MAX_PATH - 1);
    return data;
}

void add_node(Node node) {
    std::string parent = parent_of(node.path);
    if (parent.find('\\') != std::string::npos && find_node(parent) < 0)
        add_directory(parent);
    nodes.push_back(node);
}

BOOL write_out(HANDLE handle, const void* text, DWORD count, LPDWORD count_written) {
    if (handle == &std_error) {
        error_written.append((const char*)text, count);
        // Where the death tests see it.
        std::fwrite(text, 1, count, stderr);
        std::fflush(stderr);
        if (count_written != nullptr)
            *count_written = count;
        return true;
    }
    if (handle != &std_output)
        return false;
    bool cut = cut_pending && count > cut_count;
    DWORD taken = cut ? cut_count : count;
    cut_pending = false;
    written.append((const char*)text, taken);
    if (count_written != nullptr)
        *count_written = taken;
    if (cut && cut_fails)
        last_error = write_error;
    return !(cut && cut_fails);
}

BOOL refuse_write(LPDWORD count_written) {
    if (count_written != nullptr)
        *count_written = 0;
    last_error = write_error;
    return false;
}

} // namespace

void reset() {
    nodes.clear();
    failures.clear();
    swaps.clear();
    for (Slot& slot : slots)
        slot = Slot{};
    written.clear();
    error_written.clear();
    cut_pending = false;
    error_console = output_console = false;
    output_type = FILE_TYPE_DISK;
    output_missing = false;
    control_handler = nullptr;
    console_width = 80;
    command_line = "scanner.exe";
    tick_count = 123456789;
    write_error = ERROR_INVALID_HANDLE;
}

void add_directory(const std::string& path) {
    add_node({path, Kind::directory, {}, 0, {}, false});
}

void add_file(const std::string& path, const std::string& bytes, unsigned long long claimed_size) {
    add_node(
        {path, Kind::file, bytes, claimed_size == ~0ull ? bytes.size() : claimed_size, {}, false});
}

void add_link(const std::string& path, const std::string& target) {
    add_node({path, Kind::link, {}, 0, target, false});
}

void add_junction(const std::string& path, const std::string& target) {
    add_node({path, Kind::link, {}, 0, target, true});
}

void fail(Call call, const std::string& path, int after) {
    failures.push_back({call, path, after, 0});
}

void swap_for_junction(Call call, const std::string& call_path, const std::string& path,
                       const std::string& target) {
    swaps.push_back({call, call_path, path, target});
}

void cut_next_write(DWORD count, bool fails) {
    cut_pending = true;
    cut_fails = fails;
    cut_count = count;
}

void fail_writes_with(DWORD error) {
    write_error = error;
}

const std::string& output() {
    return written;
}

void set_consoles(bool error_is_console, bool output_is_console, SHORT width) {
    error_console = error_is_console;
    output_console = output_is_console;
    console_width = width;
}

void set_output_type(DWORD type) {
    output_type = type;
}

void remove_output() {
    output_missing = true;
}

void press_control(DWORD event) {
    if (control_handler != nullptr)
        control_handler(event);
}

void set_command_line(const std::string& line) {
    command_line = line;
}

void advance_clock(DWORD milliseconds) {
    tick_count += milliseconds;
}

const std::string& error_output() {
    return error_written;
}

int open_handles() {
    int count = 0;
    for (const Slot& slot : slots)
        count += slot.in_use;
    return count;
}

} // namespace fake

using namespace fake;

extern "C" {

HANDLE WINAPI GetStdHandle(DWORD nStdHandle) {
    if (nStdHandle == STD_INPUT_HANDLE)
        return &std_input;
    if (nStdHandle == STD_ERROR_HANDLE)
        return &std_error;
    return nStdHandle == STD_OUTPUT_HANDLE && !output_missing ? &std_output : nullptr;
}

BOOL WINAPI WriteConsoleA(HANDLE hConsoleOutput, const void* lpBuffer, DWORD nNumberOfCharsToWrite,
                          LPDWORD lpNumberOfCharsWritten, LPVOID) {
    if (fails(Call::WriteConsoleA, ""))
        return refuse_write(lpNumberOfCharsWritten);
    return write_out(hConsoleOutput, lpBuffer, nNumberOfCharsToWrite, lpNumberOfCharsWritten);
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPVOID) {
    if (hFile == &std_output && fails(Call::WriteFile, ""))
        return refuse_write(lpNumberOfBytesWritten);
    return write_out(hFile, lpBuffer, nNumberOfBytesToWrite, lpNumberOfBytesWritten);
}

int WINAPI lstrlenA(LPCSTR lpString) {
    return lpString == nullptr ? 0 : (int)std::string(lpString).size();
}

HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD, DWORD dwShareMode, LPVOID, DWORD,
                          DWORD dwFlagsAndAttributes, HANDLE) {
    swap_before(Call::CreateFileA, lpFileName);
    if (fails(Call::CreateFileA, lpFileName))
        return INVALID_HANDLE_VALUE;
    long node = resolve(lpFileName, !(dwFlagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT));
    if (node < 0 ||
        (nodes[node].kind != Kind::file && !(dwFlagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS)))
        return INVALID_HANDLE_VALUE;
    Slot* slot = new_slot(SlotKind::file, lpFileName, (size_t)node);
    slot->share = dwShareMode;
    return slot;
}

DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
    Slot* slot = slot_of(hFile, SlotKind::file);
    if (slot == nullptr || fails(Call::GetFileSize, slot->path))
        return INVALID_FILE_SIZE;
    unsigned long long size = nodes[slot->node].size;
    if (lpFileSizeHigh != nullptr)
        *lpFileSizeHigh = (DWORD)(size >> 32);
    return (DWORD)size;
}

DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG, DWORD dwMoveMethod) {
    Slot* slot = slot_of(hFile, SlotKind::file);
    // Standard output keeps no position, as a console does not.
    last_error = ERROR_INVALID_HANDLE;
    if (slot == nullptr || dwMoveMethod != FILE_BEGIN || lDistanceToMove < 0 ||
        fails(Call::SetFilePointer, slot->path))
        return INVALID_FILE_SIZE;
    slot->position = (unsigned long long)lDistanceToMove;
    return (DWORD)slot->position;
}

BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                     LPDWORD lpNumberOfBytesRead, LPVOID) {
    Slot* slot = slot_of(hFile, SlotKind::file);
    if (lpNumberOfBytesRead != nullptr)
        *lpNumberOfBytesRead = 0;
    if (slot == nullptr || fails(Call::ReadFile, slot->path))
        return false;
    const std::string& bytes = nodes[slot->node].bytes;
    size_t done = slot->position < bytes.size()
                      ? bytes.copy((char*)lpBuffer, nNumberOfBytesToRead, slot->position)
                      : 0;
    slot->position += done;
    if (lpNumberOfBytesRead != nullptr)
        *lpNumberOfBytesRead = (DWORD)done;
    return true;
}

BOOL WINAPI CloseHandle(HANDLE hObject) {
    return hObject == &std_output || close_slot(hObject, SlotKind::file);
}

DWORD WINAPI GetLastError() {
    return last_error;
}

DWORD WINAPI GetModuleFileNameA(HMODULE, LPSTR lpFilename, DWORD nSize) {
    static const char path[] = "C:\\Program Files\\sigscan\\scanner.exe";
    std::snprintf(lpFilename, nSize, "%s", path);
    return (DWORD)std::strlen(lpFilename);
}

BOOL WINAPI GetFileInformationByHandle(HANDLE hFile,
                                       BY_HANDLE_FILE_INFORMATION* lpFileInformation) {
    Slot* slot = slot_of(hFile, SlotKind::file);
    if (slot == nullptr || fails(Call::GetFileInformationByHandle, slot->path))
        return false;
    *lpFileInformation = {};
    const Node& node = nodes[slot->node];
    lpFileInformation->dwFileAttributes =
        node.kind == Kind::link ? FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT
        : is_directory(node)    ? FILE_ATTRIBUTE_DIRECTORY
                                : FILE_ATTRIBUTE_NORMAL;
    lpFileInformation->dwVolumeSerialNumber = 0x5157;
    lpFileInformation->nFileIndexLow = (DWORD)slot->node;
    return true;
}

HANDLE WINAPI FindFirstFileA(LPCSTR lpFileName, WIN32_FIND_DATAA* lpFindFileData) {
    swap_before(Call::FindFirstFileA, lpFileName);
    std::string pattern = lpFileName;
    std::string directory = parent_of(pattern);
    std::string wildcard = pattern.substr(directory.size());
    long node = resolve(directory);
    if ((wildcard != "\\*.*" && wildcard != "\\*") || node < 0 ||
        nodes[node].kind != Kind::directory || fails(Call::FindFirstFileA, pattern))
        return INVALID_HANDLE_VALUE;
    Slot* slot = new_slot(SlotKind::search, pattern, (size_t)node);
    slot->entries = {entry(".", true), entry("..", true)};
    for (const Node& child : nodes)
        if (parent_of(child.path) == nodes[node].path)
            slot->entries.push_back(entry(child.path.substr(child.path.rfind('\\') + 1),
                                          is_directory(child), child.reparse_point));
    *lpFindFileData = slot->entries[0];
    slot->next = 1;
    return slot;
}

BOOL WINAPI FindNextFileA(HANDLE hFindFile, WIN32_FIND_DATAA* lpFindFileData) {
    Slot* slot = slot_of(hFindFile, SlotKind::search);
    if (slot == nullptr || slot->next == slot->entries.size() ||
        fails(Call::FindNextFileA, slot->path, &slot->next_calls))
        return false;
    *lpFindFileData = slot->entries[slot->next++];
    return true;
}

BOOL WINAPI FindClose(HANDLE hFindFile) {
    return close_slot(hFindFile, SlotKind::search);
}

// A console that already shows what the ANSI code page holds: the tests
// here are about failures, not code pages.
UINT WINAPI GetACP() {
    return CP_UTF8;
}

UINT WINAPI GetConsoleOutputCP() {
    return CP_UTF8;
}

BOOL WINAPI SetConsoleOutputCP(UINT) {
    return true;
}

LPSTR WINAPI GetCommandLineA() {
    return &command_line[0];
}

BOOL WINAPI GetConsoleMode(HANDLE hConsoleHandle, LPDWORD lpMode) {
    bool console = (hConsoleHandle == &std_error && error_console) ||
                   (hConsoleHandle == &std_output && output_console);
    if (console)
        *lpMode = 3;
    return console;
}

BOOL WINAPI GetConsoleScreenBufferInfo(HANDLE hConsoleOutput,
                                       CONSOLE_SCREEN_BUFFER_INFO* lpConsoleScreenBufferInfo) {
    DWORD mode;
    if (!GetConsoleMode(hConsoleOutput, &mode))
        return false;
    *lpConsoleScreenBufferInfo = {{console_width, 25},
                                  {0, 0},
                                  7,
                                  {0, 0, (SHORT)(console_width - 1), 24},
                                  {console_width, 25}};
    return true;
}

DWORD WINAPI GetFileType(HANDLE hFile) {
    if (hFile == &std_output)
        return output_console ? FILE_TYPE_CHAR : output_type;
    return hFile == &std_error && error_console ? FILE_TYPE_CHAR : FILE_TYPE_DISK;
}

BOOL WINAPI SetConsoleCtrlHandler(PHANDLER_ROUTINE HandlerRoutine, BOOL Add) {
    control_handler = Add ? HandlerRoutine : nullptr;
    return true;
}

DWORD WINAPI GetTickCount() {
    return tick_count;
}

DWORD WINAPI QueryDosDeviceA(LPCSTR lpDeviceName, LPSTR lpTargetPath, DWORD ucchMax) {
    const std::string target = std::string("/drives/") + (char)(lpDeviceName[0] | 0x20);
    if (target.size() + 2 > ucchMax)
        return 0;
    std::copy(target.begin(), target.end(), lpTargetPath);
    lpTargetPath[target.size()] = lpTargetPath[target.size() + 1] = '\0';
    return (DWORD)target.size() + 2;
}

void WINAPI ExitProcess(unsigned int uExitCode) {
    std::_Exit((int)uExitCode);
}
}
