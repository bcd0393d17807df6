// The message of the exception of type Exception that a call throws, for
// tests that compare error texts; "" when it throws nothing.
#pragma once

#include <string>

namespace link_test {

template <class Exception, class F>
std::string thrown(F&& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace link_test
