// Files as the operating system keeps them, for images that are replaced only when complete:
// whether a name may be replaced, removing a file, and the durable replace of a file by its
// temporary copy. One implementation per operating system (files_posix.cpp, win/files_win.cpp).
#pragma once

#include <cstdio>
#include <string>

namespace files {

// True when NAME is absent, or a regular file that may be written: a read-only image is the
// user's way of keeping it, and a directory in the way is never replaced.
bool MayReplace(const char* name);

// True when NAME is a regular file: a directory (which some systems open for reading) or a
// device is never an image.
bool IsRegularFile(const char* name);

// Opens NAME for reading in binary mode only when it is a regular file; nullptr otherwise. A
// FIFO or a device is refused without waiting on it (opening a FIFO nobody writes blocks).
FILE* OpenRegularFileForReading(const char* name);

// Creates (or empties) the temporary file NAME for writing in binary mode; nullptr when it
// cannot be created. Until ReleaseTemporary, a request that ends the program at once (POSIX:
// SIGINT, SIGTERM, SIGHUP; Windows: Ctrl+C, Ctrl+Break, closing the console) removes NAME
// first, so no half image is left beside the final one. One such file at a time.
FILE* CreateTemporary(const char* name);
void ReleaseTemporary();

// Removes the file NAME if it is there; a directory of that name is left alone.
void Remove(const char* name);

// Renames from over to in one step, replacing an existing file of that name.
bool Replace(const char* from, const char* to);

// Gets stream's bytes onto the disk, closes it (always), and renames tmpName over name in
// one step that survives a power cut. False when the flush, the sync, the close or the
// rename failed; name is then as it was, and tmpName is left for the caller to remove.
bool SyncCloseAndReplace(FILE* stream, const char* tmpName, const char* name);

// Opens NAME for appending (created if missing) without waiting on it: a FIFO that nobody
// reads fails at once instead of holding the program. nullptr, with the system's reason in
// reason, when it cannot be opened.
FILE* OpenToAppend(const char* name, std::string& reason);

// Cuts the file of stream back to size bytes and leaves the position there: a log that could
// not take a whole row ends on its last complete one. False when the system refused.
bool Truncate(FILE* stream, long long size);

}  // namespace files
