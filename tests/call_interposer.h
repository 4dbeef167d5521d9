// What another run or a signal meets while a run is between two system calls cannot be timed from
// outside. The test binary interposes rename, renameat2 and flock (the host layer is linked
// statically into the test executable, so its calls resolve to the definitions in
// call_interposer.cpp): a test may have a hook called just before each such call is performed.
// Production code carries no hook for it.
#pragma once

// Called with the two paths before every rename from now on (null: none).
void call_before_every_rename(void (*hook)(const char* from, const char* to));
// Called with the descriptor before every flock from now on (null: none).
void call_before_every_lock(void (*hook)(int fd));
// Called with the descriptor just after every close from now on (null: none).
void call_after_every_close(void (*hook)(int fd));

// How many times getcwd was called since the process started (also interposed, only counted).
int getcwd_calls();
// How many directories were opened for reading (opendir, fdopendir) since the process started.
int directory_reads();
