#pragma once

// os_error_message: "<strerror text> (os error <errno>)", how an
// operating-system failure reaches the user. One definition, in the library.
#include "library/fd_writer.hpp"
