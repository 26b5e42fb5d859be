// The boot CPU's thread-local block. The C library keeps errno there and
// reaches it through the thread pointer, so it must be set up before
// anything can touch errno (static constructors included).
#pragma once

void init_tls();
