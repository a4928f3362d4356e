// Code pages: UTF-8 is the ANSI code page here; the OEM code page is 437;
// UTF-16 conversions and upper-casing.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Types.h"

// UTF-8 <-> UTF-16. Invalid sequences become U+FFFD; nothing is dropped silently.
WideString Utf8ToUtf16(const std::string& s);
std::string Utf16ToUtf8(const WideString& s);
inline WideString AnsiToWide(const AnsiString& s) { return Utf8ToUtf16(s); }
inline AnsiString WideToAnsi(const WideString& s) { return Utf16ToUtf8(s); }

// OEM (code page 437) <-> UTF-16 / UTF-8. A character with no OEM form
// converts to '?' (or 0 where a routine says so).
WideString OemToWide(const std::string& s);
std::string WideToOem(const WideString& s);
WideChar OemCharToWide(unsigned char c);
// 0 when the character has no form in code page 437.
unsigned char WideCharToOemChar(WideChar c);

// Upper and lower case of UTF-16 text, per code unit (the simple case mapping
// of the Basic Multilingual Plane; surrogates are left alone).
WideChar WideCharUpper(WideChar c);
WideChar WideCharLower(WideChar c);
WideString WideUpperCase(const WideString& s);
WideString WideLowerCase(const WideString& s);
// Upper case of 8-bit (UTF-8) text.
std::string AnsiUpperCase(const std::string& s);
std::string AnsiLowerCase(const std::string& s);

// 8-bit text helpers, as the run-time library's routines of these names
// behave on ASCII: Trim takes blanks and control characters (up to ' ')
// off both ends; SameText and UpperCase fold only 'a'..'z'; bytes above 127
// are left as they are.
std::string Trim(const std::string& s);
bool SameText(const std::string& a, const std::string& b);
std::string UpperCase(const std::string& s);
// The decimal text of a number.
std::string IntToStr(int64_t v);
// The value of a hexadecimal digit, -1 for any other character.
int HexDigitValue(char c);
