#pragma once
// The one process-wide instance of T, created on first use and kept until exit.
#include <memory>

namespace ketra {

template <typename T>
class CSingleT : public std::enable_shared_from_this<T> {
 public:
  static std::shared_ptr<T> Instance() {
    // One allocation for object and count; the static's initialisation is
    // guarded, so concurrent first calls create it once.
    static std::shared_ptr<T> instance = std::make_shared<T>();
    return instance;
  }

 protected:
  CSingleT() = default;
};

}  // namespace ketra
