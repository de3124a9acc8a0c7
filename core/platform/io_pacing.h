// A model of slow storage for benchmarks and tests: the file code reports each write and
// read of file bytes and each flush to the pacer set here, which may hold the calling thread
// as a drive of a given speed would. None is set in the application: each report is then
// one atomic load.
#pragma once

#include <cstdint>

class IoPacer {
  public:
    virtual ~IoPacer() = default;
    // bytes were written to (read from) the file open as fd.
    virtual void wrote(int fd, uint64_t bytes) = 0;
    virtual void read(int fd, uint64_t bytes) = 0;
    // The file's written bytes were flushed to its drive.
    virtual void flushed(int fd) = 0;
};

// pacer (nullptr: none) must outlive its use.
void set_io_pacer(IoPacer* pacer);

void pace_write(int fd, uint64_t bytes);
void pace_read(int fd, uint64_t bytes);
void pace_flush(int fd);
