// An environment variable set (or unset, for nullptr) while a value lives,
// and put back as it was after: for the variables a run reads
// (TRAWL_THREADS, TRAWL_LISTING, TRAWL_TRACE), which presets may set for
// every test. On Windows an empty value removes the variable.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace trawl::testing {

class ScopedVariable {
 public:
  ScopedVariable(std::string name, const char* value) : name_(std::move(name)) {
    if (const char* was = std::getenv(name_.c_str())) previous_ = was;
    set(value);
  }
  ~ScopedVariable() { set(previous_ ? previous_->c_str() : nullptr); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  void set(const char* value) const {
#if defined(_WIN32)
    (void)::_putenv_s(name_.c_str(), value == nullptr ? "" : value);
#else
    if (value == nullptr) {
      unsetenv(name_.c_str());
    } else {
      setenv(name_.c_str(), value, 1);
    }
#endif
  }
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace trawl::testing
