#include "main/shell.hpp"
