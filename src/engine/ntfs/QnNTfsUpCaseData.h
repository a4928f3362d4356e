// Reference pieces of the $UpCase table for the $UpCase piece recogniser.
#pragma once

#include <cstdint>

// Declares the reference data the recogniser compares sectors with; whole pieces hold full 16-bit
// entries, 256 to a sector.
extern const uint16_t NTFSUpCaseWholePiece0[256];
extern const uint16_t NTFSUpCaseWholePiece2[256];
extern const uint16_t NTFSUpCaseWholePiece31[256];

// Low bytes only, for pieces whose entries are compared once their high bytes prove equal.
extern const uint8_t NTFSUpCaseLowBytesPiece1[256];
extern const uint8_t NTFSUpCaseLowBytesPiece3[256];
extern const uint8_t NTFSUpCaseLowBytesPiece4[256];
extern const uint8_t NTFSUpCaseLowBytesPiece5[256];
extern const uint8_t NTFSUpCaseLowBytesPiece30[256];
extern const uint8_t NTFSUpCaseLowBytesPiece33[256];
extern const uint8_t NTFSUpCaseLowBytesPiece36[256];
extern const uint8_t NTFSUpCaseLowBytesPiece255[256];
