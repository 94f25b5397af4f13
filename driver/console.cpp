#include "driver/console.h"

#include <cstdio>

void WriteLine(const Estring& text) { std::puts(text.Text()); }
