// Linked as an object of each shipped program, never from a library, so that
// it is defined before libstdc++ is searched.
//
// libstdc++'s default terminate handler prints the uncaught exception's type
// to stderr, and links the whole C++ demangler for it (about 45 KB in every
// binary). These programs have no console to print to; they abort as that
// handler does after printing.
#include <cstdlib>
#include <exception>

namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx
