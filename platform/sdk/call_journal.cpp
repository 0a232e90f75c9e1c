#include "platform/sdk/call_journal.h"

#include <mutex>

namespace sdk {

namespace {

std::mutex journalMutex;
std::vector<std::string> journal;  // guarded by journalMutex

}  // namespace

void recordCall(std::string name) {
  std::lock_guard lock(journalMutex);
  journal.push_back(std::move(name));
}

std::vector<std::string> recordedCalls() {
  std::lock_guard lock(journalMutex);
  return journal;
}

void clearRecordedCalls() {
  std::lock_guard lock(journalMutex);
  journal.clear();
}

}  // namespace sdk
