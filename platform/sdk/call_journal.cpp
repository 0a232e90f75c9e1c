/*
 * Keeps one process-wide list of call names behind a mutex; recordCall appends to it, and readers
 * get a copy that later calls do not change.
 */
#include "platform/sdk/call_journal.h"

#include "platform/dispatch/mutex.h"

namespace sdk {

namespace {

dispatch::Mutex journalMutex;
std::vector<std::string> journal GUARDED_BY(journalMutex);

}  // namespace

void recordCall(std::string name) {
  dispatch::MutexLock lock(journalMutex);
  journal.push_back(std::move(name));
}

std::vector<std::string> recordedCalls() {
  dispatch::MutexLock lock(journalMutex);
  return journal;
}

void clearRecordedCalls() {
  dispatch::MutexLock lock(journalMutex);
  journal.clear();
}

}  // namespace sdk
