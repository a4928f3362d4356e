// The proxy-aware client socket of the server connection.
#pragma once

#include <cstdint>

// How the socket reaches the server through a proxy. The values are stored in
// the launcher's settings and handed to every module: they never change.
enum TPROXYVersion : int32_t { SOCKS_4 = 0, SOCKS_4A = 1, SOCKS_5 = 2, HTTP_PROXY = 3 };
