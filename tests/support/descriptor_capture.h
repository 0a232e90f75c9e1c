// DescriptorCapture: while it lives, a file descriptor (standard output or standard error) goes to
// a temporary file, as a shell redirection would point it; `text` reads what was written so far,
// by any thread, at any time. Stdio's buffers are flushed when it starts and ends.
//
// Belongs to the test that makes it; one capture of a descriptor at a time.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

namespace testsupport {

class DescriptorCapture {
 public:
  explicit DescriptorCapture(int fd) : fd_(fd), file_(std::tmpfile()) {
    std::fflush(nullptr);
    saved_ = ::dup(fd_);
    ::dup2(::fileno(file_), fd_);
  }
  ~DescriptorCapture() {
    restore();
    std::fclose(file_);
  }
  DescriptorCapture(const DescriptorCapture&) = delete;
  DescriptorCapture& operator=(const DescriptorCapture&) = delete;

  // Everything written so far; the descriptor stays pointed at the file.
  std::string text() const {
    std::string out;
    char buffer[4096];
    for (off_t offset = 0;;) {
      const auto n = ::pread(::fileno(file_), buffer, sizeof buffer, offset);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
      offset += n;
    }
    return out;
  }

  // Points the descriptor back where it was; `text` still reads the file. Idempotent.
  void restore() {
    if (saved_ < 0) return;
    std::fflush(nullptr);
    ::dup2(saved_, fd_);
    ::close(saved_);
    saved_ = -1;
  }

 private:
  int fd_;
  std::FILE* file_;
  int saved_ = -1;
};

}  // namespace testsupport
