/* How the floor programs tell a folder from a link that leads to one. A link
 * that leads to a folder is a folder to the walk, as the scanner sees it, so
 * it gets no file's line, but it is passed over, never entered: it may lead
 * anywhere, even back above itself. */
#include <dirent.h>
#include <sys/stat.h>

enum { not_folder, folder, folder_link };

static int folder_kind(int dir, const struct dirent64* entry) {
    if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
        return entry->d_type == DT_DIR ? folder : not_folder;
    struct stat status;
    if (fstatat(dir, entry->d_name, &status, 0) != 0 || !S_ISDIR(status.st_mode))
        return not_folder;
    if (entry->d_type == DT_LNK)
        return folder_link;
    return fstatat(dir, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode)
               ? folder_link
               : folder;
}
