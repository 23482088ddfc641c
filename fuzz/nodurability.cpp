// The archive target extracts thousands of archives a second into a scratch folder nobody keeps.
// What makes extraction durable (flushing each file, syncing the file system before names are
// given) costs most of each run and is the placement tests' to prove; here those calls return at
// once, and everything else extraction does, its order of steps included, runs as it does for
// users. Defined in the target itself, they stand in for the C library's for the whole program.

#include <fcntl.h>
#include <unistd.h>

extern "C" {

int fsync(int) {
    return 0;
}
int fdatasync(int) {
    return 0;
}
int syncfs(int) {
    return 0;
}
int sync_file_range(int, off64_t, off64_t, unsigned int) {
    return 0;
}

}  // extern "C"
