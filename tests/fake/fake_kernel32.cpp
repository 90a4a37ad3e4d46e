#include "fake_kernel32.h"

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

// The machine the calls run on, as reset() leaves it and the tests lay it.
std::vector<Node> nodes;
std::vector<Failure> failures;
Slot slots[64];
int std_input;
int std_output;
int std_error;
std::string written;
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

// The node a path leads to, through links, or -1.
long resolve(const std::string& path) {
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
        if (nodes[node].kind == Kind::link) {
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
            slot = Slot{true, kind, path, node, 0, {}, 0, 0};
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
    // Where the death tests see it.
    if (handle == &std_error) {
        std::fwrite(text, 1, count, stderr);
        std::fflush(stderr);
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
    for (Slot& slot : slots)
        slot = Slot{};
    written.clear();
    cut_pending = false;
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
    return nStdHandle == STD_OUTPUT_HANDLE ? &std_output : nullptr;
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

HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD, DWORD, LPVOID, DWORD,
                          DWORD dwFlagsAndAttributes, HANDLE) {
    if (fails(Call::CreateFileA, lpFileName))
        return INVALID_HANDLE_VALUE;
    long node = resolve(lpFileName);
    if (node < 0 || (nodes[node].kind == Kind::directory &&
                     !(dwFlagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS)))
        return INVALID_HANDLE_VALUE;
    return new_slot(SlotKind::file, lpFileName, (size_t)node);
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
    lpFileInformation->dwFileAttributes =
        is_directory(nodes[slot->node]) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    lpFileInformation->dwVolumeSerialNumber = 0x5157;
    lpFileInformation->nFileIndexLow = (DWORD)slot->node;
    return true;
}

HANDLE WINAPI FindFirstFileA(LPCSTR lpFileName, WIN32_FIND_DATAA* lpFindFileData) {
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

void WINAPI ExitProcess(unsigned int uExitCode) {
    std::_Exit((int)uExitCode);
}
}
