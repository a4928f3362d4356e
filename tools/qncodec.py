#!/usr/bin/python3
"""An independent codec of the server connection's packet frames.

Written apart from the C++ code, from the frame's description, to check it
byte for byte; the test recovery server grows out of it. Needs Debian's
python3-pycryptodome (module Cryptodome) for the two block primitives; CRCs,
the scrambler and the cipher chaining are its own.

Frame: CRC16 of bytes 2-9 (2), CRC32 of the payload as sent (4, 0 when
empty), type word (2: type in bits 0-11, 0x8000 compressed, 0x4000
Blowfish-encrypted, 0x2000 scrambled), payload length (2), payload;
little-endian. In the whole-frame Rijndael mode the frame is padded to a
multiple of 16 and encrypted whole with AES-128-CBC, chained across frames.

As a program it reads commands on standard input, one a line, and answers on
standard output:
    options MAC COMPRESS KEYHEX|- [DELAY]   new sending settings for the
                                            packet after the next DELAY ones
    rxoptions MAC COMPRESS KEYHEX|-         receiving settings
    send ID DATAHEX|-                       prints the frame in hex
    receive FRAMESHEX                       bytes that arrive; prints one line
                                            "ID DATAHEX" (or "ID -") per packet
                                            taken out, or "error CODE"
The padding of the whole-frame mode is byte n = (37 n + 11) mod 256, n
counting from 0 over the run, so that a test can inject the same bytes.
"""
import sys
import zlib

from Cryptodome.Cipher import AES, Blowfish

# The scrambler's values, shared with src/rdr/QnConnection.h.
SCRAMBLER_SEED = 0x5A
SCRAMBLER_MULTIPLIER = 0x9D
SCRAMBLER_ADDEND = 0x3B

FLAG_COMPRESSED = 0x8000
FLAG_ENCRYPTED = 0x4000
FLAG_ENCODED = 0x2000
FLAG_DONT_COMPRESS = 0x1000
ID_ERRORCODE = 1
MAX_DATA_SIZE = 65535

ERROR_BAD_PACKET_HEADER_CRC = 40000
ERROR_BAD_PACKET_RECEIVED = 40001
ERROR_PACKET_TOO_BIG = 40003
ERROR_ENC_KEY_NOT_ASSIGNED = 40004
ERROR_BAD_PACKET_DATA_CRC = 40005
ERROR_DECOMPRESS_FAILED = 40006


def crc16(data):
    """Polynomial 0x8005, initial 0, not reflected, no final XOR."""
    crc = 0
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x8005) if crc & 0x8000 else (crc << 1)
            crc &= 0xFFFF
    return crc


def crc32(data):
    """Polynomial 0x04C11DB7, initial 0, not reflected, no final XOR."""
    crc = 0
    for b in data:
        crc ^= b << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) if crc & 0x80000000 else (crc << 1)
            crc &= 0xFFFFFFFF
    return crc


def scramble(data):
    out, running = bytearray(), SCRAMBLER_SEED
    for b in data:
        out.append((running + b * SCRAMBLER_MULTIPLIER) & 0xFF)
        running = (running + b + SCRAMBLER_ADDEND) & 0xFF
    return bytes(out)


def unscramble(data):
    inverse = pow(SCRAMBLER_MULTIPLIER, -1, 256)
    out, running = bytearray(), SCRAMBLER_SEED
    for e in data:
        b = ((e - running) * inverse) & 0xFF
        out.append(b)
        running = (running + b + SCRAMBLER_ADDEND) & 0xFF
    return bytes(out)


def xor(a, b):
    return bytes(x ^ y for x, y in zip(a, b))


class Direction:
    """The cipher state of one direction of a connection."""

    def __init__(self):
        self.set_options(False, False, b'')

    def set_options(self, mac, compress, key):
        self.mac, self.compress, self.key = mac, compress, key
        self.feedback = None
        if key and mac:
            self.aes = AES.new(key, AES.MODE_ECB)
            self.feedback = bytes(16)
        elif key:
            self.blowfish = Blowfish.new(key, Blowfish.MODE_ECB)
            self.feedback = self.blowfish.encrypt(b'\xff' * 8)

    def blowfish_encrypt(self, data):
        out = bytearray()
        full = len(data) // 8 * 8
        for i in range(0, full, 8):
            c = self.blowfish.encrypt(xor(data[i:i + 8], self.feedback))
            self.feedback = xor(self.feedback, c)
            out += c
        if full < len(data):
            ef = self.blowfish.encrypt(self.feedback)
            out += xor(data[full:], ef)
            self.feedback = xor(self.feedback, ef)
        return bytes(out)

    def blowfish_decrypt(self, data):
        out = bytearray()
        full = len(data) // 8 * 8
        for i in range(0, full, 8):
            c = data[i:i + 8]
            out += xor(self.blowfish.decrypt(c), self.feedback)
            self.feedback = xor(self.feedback, c)
        if full < len(data):
            ef = self.blowfish.encrypt(self.feedback)
            out += xor(data[full:], ef)
            self.feedback = xor(self.feedback, ef)
        return bytes(out)

    def aes_encrypt(self, data):
        out = bytearray()
        for i in range(0, len(data), 16):
            self.feedback = self.aes.encrypt(xor(data[i:i + 16], self.feedback))
            out += self.feedback
        return bytes(out)

    def aes_decrypt(self, data):
        out = bytearray()
        for i in range(0, len(data), 16):
            c = data[i:i + 16]
            out += xor(self.aes.decrypt(c), self.feedback)
            self.feedback = c
        return bytes(out)


class Writer:
    def __init__(self, padding):
        self.state = Direction()
        self.padding = padding
        self.pending = None  # (delay, mac, compress, key)

    def set_options(self, mac, compress, key, delay=0):
        self.pending = [delay, mac, compress, key]

    def encode(self, packet_id, data):
        if len(data) > MAX_DATA_SIZE:
            raise ValueError(ERROR_PACKET_TOO_BIG)
        if self.pending:
            if self.pending[0] > 0:
                self.pending[0] -= 1
            else:
                self.state.set_options(*self.pending[1:])
                self.pending = None
        s = self.state
        type_word = packet_id & 0x0FFF
        payload = data
        if s.compress and len(data) >= 100 and not packet_id & FLAG_DONT_COMPRESS:
            packed = zlib.compress(data)
            if len(packed) < len(data):
                payload, type_word = packed, type_word | FLAG_COMPRESSED
        if payload:
            if not s.mac:
                if s.key and type_word != ID_ERRORCODE:
                    payload, type_word = s.blowfish_encrypt(payload), type_word | FLAG_ENCRYPTED
                else:
                    payload, type_word = scramble(payload), type_word | FLAG_ENCODED
            elif not s.key:
                payload, type_word = scramble(payload), type_word | FLAG_ENCODED
        body = (crc32(payload) if payload else 0).to_bytes(4, 'little') + \
            type_word.to_bytes(2, 'little') + len(payload).to_bytes(2, 'little')
        frame = crc16(body).to_bytes(2, 'little') + body + payload
        if s.mac and s.key:
            while len(frame) % 16:
                frame += bytes([next(self.padding)])
            frame = s.aes_encrypt(frame)
        return frame


class Reader:
    def __init__(self):
        self.state = Direction()
        self.plain = b''  # bytes ready to be read as frames
        self.raw = b''    # whole-frame mode: bytes of an incomplete block, not yet decrypted

    def feed(self, data):
        """The packets (id, payload) that the bytes complete; raises ValueError(code)."""
        whole = self.state.mac and self.state.key
        if whole:
            self.raw += data
            full = len(self.raw) // 16 * 16
            self.plain += self.state.aes_decrypt(self.raw[:full])
            self.raw = self.raw[full:]
        else:
            self.plain += self.raw + data
            self.raw = b''
        packets = []
        while len(self.plain) >= (16 if whole else 10):
            size = 10 + int.from_bytes(self.plain[8:10], 'little')
            if whole:
                size = (size + 15) // 16 * 16
            if len(self.plain) < size:
                if crc16(self.plain[2:10]) != int.from_bytes(self.plain[0:2], 'little'):
                    raise ValueError(ERROR_BAD_PACKET_HEADER_CRC)
                break
            packets.append(self.extract(self.plain[:size]))
            self.plain = self.plain[size:]
        return packets

    def extract(self, frame):
        if crc16(frame[2:10]) != int.from_bytes(frame[0:2], 'little'):
            raise ValueError(ERROR_BAD_PACKET_HEADER_CRC)
        length = int.from_bytes(frame[8:10], 'little')
        payload = frame[10:10 + length]
        if int.from_bytes(frame[2:6], 'little') != (crc32(payload) if length else 0):
            raise ValueError(ERROR_BAD_PACKET_DATA_CRC)
        type_word = int.from_bytes(frame[6:8], 'little')
        if length:
            if type_word & FLAG_ENCRYPTED:
                if not self.state.key:
                    raise ValueError(ERROR_ENC_KEY_NOT_ASSIGNED)
                payload = self.state.blowfish_decrypt(payload)
            elif type_word & FLAG_ENCODED:
                payload = unscramble(payload)
            if type_word & FLAG_COMPRESSED:
                try:
                    d = zlib.decompressobj()
                    payload = d.decompress(payload, MAX_DATA_SIZE + 1)
                    if not d.eof or len(payload) > MAX_DATA_SIZE:
                        raise ValueError
                except (zlib.error, ValueError):
                    raise ValueError(ERROR_DECOMPRESS_FAILED)
        return type_word & 0x0FFF, payload


def padding_bytes():
    n = 0
    while True:
        yield (37 * n + 11) & 0xFF
        n += 1


def main():
    writer, reader = Writer(padding_bytes()), Reader()
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        command, args = words[0], words[1:]
        key = lambda text: b'' if text == '-' else bytes.fromhex(text)
        if command == 'options':
            writer.set_options(args[0] == '1', args[1] == '1', key(args[2]), int(args[3]) if len(args) > 3 else 0)
        elif command == 'rxoptions':
            reader.state.set_options(args[0] == '1', args[1] == '1', key(args[2]))
        elif command == 'send':
            print(writer.encode(int(args[0], 0), key(args[1])).hex())
        elif command == 'receive':
            try:
                for packet_id, payload in reader.feed(key(args[0])):
                    print(packet_id, payload.hex() or '-')
            except ValueError as e:
                print('error', e.args[0])
        else:
            raise SystemExit('unknown command: ' + command)
        sys.stdout.flush()


if __name__ == '__main__':
    main()
