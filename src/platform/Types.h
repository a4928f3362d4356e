// Basic value types shared by every layer.
#pragma once

#include <cstdint>
#include <string>

// Days since 1899-12-30; the fraction is the time of day.
using TDateTime = double;

// 8-bit text: UTF-8 is this platform's ANSI code page.
using AnsiString = std::string;

// UTF-16 text. wchar_t is 32-bit here and is never used for stored text.
using WideString = std::u16string;
using WideChar = char16_t;

// An operating-system file or device handle (a POSIX descriptor); negative is invalid.
using THandle = int;
constexpr THandle INVALID_HANDLE_VALUE = -1;

// Seek origins, the values every stream uses.
constexpr uint16_t soFromBeginning = 0;
constexpr uint16_t soFromCurrent = 1;
constexpr uint16_t soFromEnd = 2;
