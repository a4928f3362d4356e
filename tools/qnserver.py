#!/usr/bin/python3
"""A recovery server for the connection's tests.

It speaks the server side of the connection: the packet frames (through
qncodec.py, beside it), the key exchange, the account authentication, the
registration of a client in a session, the server's own packets, job
positions, weight sets and report streams. A test starts it, reads the port
from its first output line ("port N"), connects one client and then reads
the record, one JSON object a line, of every packet the client sent, in
order. The password of the authentication is checked, never written out.

    qnserver.py --script SCRIPT.json --record RECORD.jsonl [--limit SECONDS]
                [--keep FOLDER]
    qnserver.py --self-test

It listens on 127.0.0.1 only and serves one connection at a time (the
script's "connections", default 1, in turn); another connection while one
runs is closed at once. Sessions, report streams and the drop of a stream
carry over from one connection to the next. It ends when the last client
closes, when the script closes the last connection, or at the time limit
(default 30 s), also when no client ever connects.

The script (JSON, every key optional):
    user, email, password       the account (default "user", "user@example.com",
                                "password"); a mismatch is answered with the
                                error 40016
    session_key                 hex of the 16-byte key (default random)
    key_answer_size             bytes of the key answer (default 37)
    key_answer_type             type of the first answer (default 0)
    auth_answer_size            bytes of the authentication answer (default 179)
    auth_error                  answer the authentication with this error code
    end_before_auth             close the connection once the authentication
                                request has come, without an answer
    user_rights, tw_user_id, user_id, connection_id
                                fields of the authentication answer
    silent                      never send anything
    registration_answer         false: never confirm a registration
    weight_order                the answers of a weight-set request, e.g. [132, 131]
    logical_nn, physical_nn     hex of the two weight sets
    drop_stream_after           close the connection once this many bytes of
                                stream data have come
    drop_report                 {"kind": K, "after": N}: close the connection,
                                once, when a report stream of kind K has had
                                N bytes or more
    connections                 connections served in turn (default 1)
    after_auth, after_register  actions, in order, after the authentication
                                answer / each registration answer
    on_packet                   {"ID": [actions]}: actions after a packet of ID
    storage                     the remote storage, below
Actions: {"send": ID, "data": HEX}, {"error": CODE}, {"sessions_list":
{"first": [[a, b, c], ...], "second": [[10 values], ...], "n1": N, "n2": N}}
(n1, n2 override the counts written), {"user_info": {"name", "email",
"password", "tw_user_id"}}, {"ftc_info": {"result", "quota", "remaining",
"expires"}}, {"stall": SECONDS} (reads nothing meanwhile), {"close": true}.

The remote storage: when the client opens its stream of type -1 the server
opens its own (type -1) and answers the requests that arrive on the client's
stream in their order, from an in-memory tree:
    "storage": {"tree": {"Docs": {"a.txt": 5}, "b.bin": 7},   (folder: object,
                                                               file: its size)
                "quota": BYTES,
                "faults": {"N": {...}}}   for the client's N-th request (from 1)
A fault holds any of:
    "answer_id": ID         answer with this chunk id instead
    "length": L             write L as the answer's length (bytes stay)
    "name_past_payload": true   the last listing entry's name length runs past
                                the answer
    "cut": N                drop the last N bytes of the answer
    "split": true           send the answer in two stream data packets
    "extra": HEX            a chunk sent after the answer, in the same packet
    "before": HEX           a chunk sent before the answer, in the same packet
    "drop": true            close the connection instead of answering
    "silent": true          never answer it
    "hold": true            answer it when the client sends a packet of id 200
    "short": N              a read sends only N bytes of what it asks for
A file's content is the pattern byte i = (7 * i + i // 2048) & 0xFF for its size;
what the client writes replaces it. Files open for reading or writing by their
stream id; a write beyond the quota is answered with an I/O error chunk (22),
drops the file, and the close of that stream is refused (22, then 19). The
action {"storage": HEX} sends bytes on the server's storage stream (a
notification chunk, say). Every request is recorded as {"kind": "chunk",
"chunk": ID, "n": N, "name": NAME}; a file closed after writing as {"kind":
"stored", "name": NAME, "size": N, "sha256": HEX}.
"""
import hashlib
import argparse
import json
import os
import select
import socket
import struct
import sys
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qncodec  # noqa: E402

from Cryptodome.Cipher import AES, Blowfish  # noqa: E402

ERROR_USER_NOT_FOUND = 40016
FIRST_SESSION_ID = 1000
KEY_PACKET_SIZE = 181
AUTH_PACKET_SIZE = 179
STREAM_TYPE_REPORT = 1
STREAM_TYPE_FILE_TRANSFERE_CONNECTION = -1
SERVER_FTC_STREAM = 7
FTC_RESULT_INVALID_REQUEST = 40107
FTC_RESULT_INVALID_DIR_NAME = 40108
FTC_RESULT_DIR_NOT_EXISTS = 40109
FTC_RESULT_CREATE_DIR_FAILED = 40110
FTC_RESULT_FILE_NOT_FOUND = 40116
FTC_RESULT_OPEN_FILE_FAILED = 40117
FTC_RESULT_FILE_EXISTS = 40133
MAX_DATA_CHUNK = 32751
FILE_TIME = 132000000000000000


class Closed(Exception):
    pass


class Server:
    def __init__(self, script, record, keep, deadline):
        self.script = script
        self.record_file = record
        self.keep = keep
        self.deadline = deadline
        self.writer = qncodec.Writer(qncodec.padding_bytes())
        self.reader = qncodec.Reader()
        self.listener = None
        self.conn = None
        self.pending = []
        self.next_session = FIRST_SESSION_ID
        self.streams = {}
        self.stream_bytes = 0
        self.reports = 0
        self.storage = Storage(script.get('storage', {}))
        self.ftc_stream = None
        self.held = []
        self.dropped_report = False

    # -- output

    def record(self, entry):
        self.record_file.write(json.dumps(entry) + '\n')
        self.record_file.flush()

    # -- the connection

    def send(self, packet_id, data=b''):
        if self.script.get('silent'):
            return
        self.conn.sendall(self.writer.encode(packet_id, data))

    def wait(self, seconds):
        """Sleeps without reading, closing other connections meanwhile."""
        end = min(time.monotonic() + seconds, self.deadline)
        while time.monotonic() < end:
            ready, _, _ = select.select([self.listener], [], [], max(0.0, end - time.monotonic()))
            if ready:
                self.refuse()

    def refuse(self):
        other, _ = self.listener.accept()
        other.close()

    def packet(self):
        """The next packet (id, payload) from the client."""
        while not self.pending:
            left = self.deadline - time.monotonic()
            if left <= 0:
                raise Closed('time limit')
            ready, _, _ = select.select([self.conn, self.listener], [], [], left)
            if self.listener in ready:
                self.refuse()
            if self.conn in ready:
                data = self.conn.recv(65536)
                if not data:
                    raise Closed('client closed')
                try:
                    self.pending += self.reader.feed(data)
                except ValueError as e:
                    self.record({'kind': 'bad frame', 'error': e.args[0]})
                    raise Closed('bad frame')
        return self.pending.pop(0)

    # -- actions

    def run(self, actions):
        for action in actions or []:
            if 'send' in action:
                self.send(int(action['send']), bytes.fromhex(action.get('data', '')))
            elif 'error' in action:
                self.send(qncodec.ID_ERRORCODE, struct.pack('<i', action['error']))
            elif 'sessions_list' in action:
                self.send(10, sessions_list(action['sessions_list']))
            elif 'user_info' in action:
                u = action['user_info']
                self.send(11, text(u.get('name', ''), 20) + text(u.get('email', ''), 80) +
                          text(u.get('password', ''), 16) + struct.pack('<i', u.get('tw_user_id', 0)) + b'\0')
            elif 'ftc_info' in action:
                f = action['ftc_info']
                self.send(14, struct.pack('<iqqq', f.get('result', 0), f.get('quota', 0), f.get('remaining', 0),
                                          f.get('expires', 0)))
            elif 'stall' in action:
                self.wait(float(action['stall']))
            elif 'storage' in action:
                self.send_storage([bytes.fromhex(action['storage'])])
            elif action.get('close'):
                raise Closed('script')

    # -- the conversation

    def serve(self):
        if self.script.get('silent'):
            while True:
                packet_id, payload = self.packet()
                self.record({'id': packet_id, 'size': len(payload)})
        self.handshake()
        while True:
            packet_id, payload = self.packet()
            self.dispatch(packet_id, payload)
            self.run(self.script.get('on_packet', {}).get(str(packet_id)))

    def handshake(self):
        s = self.script
        packet_id, key = self.packet()
        entry = {'id': packet_id, 'size': len(key), 'kind': 'key'}
        if packet_id == 0 and len(key) == KEY_PACKET_SIZE:
            version, compression = struct.unpack_from('<HB', key)
            platform, major, minor, build = struct.unpack_from('<iiii', key, 37)
            entry.update({'version': version, 'compression': compression, 'e': key[3:20].hex(),
                          'n': key[20:37].hex(), 'platform': platform, 'os': [major, minor, build],
                          'os_extra': key[53:181].hex()})
        self.record(entry)
        if packet_id != 0 or len(key) != KEY_PACKET_SIZE:
            raise Closed('not a key packet')
        e = int.from_bytes(key[3:20], 'little')
        n = int.from_bytes(key[20:37], 'little')
        compress = key[2] == 1
        session_key = bytes.fromhex(s['session_key']) if 'session_key' in s else os.urandom(16)
        block = pow(int.from_bytes(session_key, 'little'), e, n).to_bytes(17, 'little')
        answer = key[0:3] + block + key[20:37]
        size = int(s.get('key_answer_size', 37))
        answer = (answer + bytes(max(0, size - len(answer))))[:size]
        self.send(int(s.get('key_answer_type', 0)), answer)
        self.writer.state.set_options(False, compress, session_key)
        self.reader.state.set_options(False, compress, session_key)

        packet_id, auth = self.packet()
        entry = {'id': packet_id, 'size': len(auth), 'kind': 'auth'}
        if packet_id != 0 or len(auth) != AUTH_PACKET_SIZE:
            self.record(entry)
            raise Closed('not an authentication packet')
        user, email, password = field(auth[4:24]), field(auth[24:104]), field(auth[104:120])
        good = (user == s.get('user', 'user') and email == s.get('email', 'user@example.com') and
                password == s.get('password', 'password'))
        entry.update({'cs_version': struct.unpack_from('<i', auth, 0)[0], 'user': user, 'email': email,
                      'branch': struct.unpack_from('<i', auth, 120)[0], 'password_ok': good})
        self.record(entry)
        if s.get('end_before_auth'):
            raise Closed('end before authentication')
        if not good or 'auth_error' in s:
            self.send(qncodec.ID_ERRORCODE, struct.pack('<i', int(s.get('auth_error', ERROR_USER_NOT_FOUND))))
            return
        reply = (bytes(4) + text(user, 20) + text(email, 80) + bytes(16) +
                 struct.pack('<i', s.get('user_rights', 0)) + b'\0' +
                 struct.pack('<ii', s.get('tw_user_id', 0), s.get('user_id', 0)) +
                 text(s.get('connection_id', ''), 46))
        size = int(s.get('auth_answer_size', AUTH_PACKET_SIZE))
        self.send(0, (reply + bytes(max(0, size - len(reply))))[:size])
        self.run(s.get('after_auth'))

    def dispatch(self, packet_id, payload):
        s = self.script
        if packet_id in (7, 19):
            v2 = packet_id == 19
            head = '<qqiI' if v2 else '<iiI'
            hsize = struct.calcsize(head)
            if len(payload) < hsize:
                self.record({'id': packet_id, 'size': len(payload), 'data': payload.hex()})
                return
            fields = struct.unpack_from(head, payload)
            info = payload[hsize:]
            session = struct.unpack_from('<i', info)[0] if len(info) >= 4 else 0
            client_type, cs_version, app_version = (fields[0], fields[2], fields[3]) if v2 else fields
            self.record({'id': packet_id, 'client_type': client_type, 'cs_version': cs_version,
                         'app_version': app_version, 'session': session, 'info': info.hex()})
            if s.get('registration_answer', True):
                if session == 0:
                    session = self.next_session
                    self.next_session += 1
                self.send(7, struct.pack('<i', session))
                self.run(s.get('after_register'))
        elif packet_id == 200 and self.held:
            self.record({'id': 200})
            pieces, self.held = self.held, []
            self.send_storage(pieces)
        elif packet_id == 130:
            self.record({'id': 130, 'size': len(payload)})
            for answer in s.get('weight_order', [131, 132]):
                name = 'logical_nn' if answer == 131 else 'physical_nn'
                self.send(answer, bytes.fromhex(s.get(name, '')))
        elif packet_id == 3 and len(payload) >= 10:
            stream_id, stream_type, info_size = struct.unpack_from('<iiH', payload)
            info = payload[10:10 + info_size]
            self.streams[stream_id] = [stream_type, info, bytearray()]
            self.record({'id': 3, 'stream': stream_id, 'stream_type': stream_type, 'info': info.hex()})
            if stream_type == STREAM_TYPE_FILE_TRANSFERE_CONNECTION:
                self.ftc_stream = stream_id
                self.send(3, struct.pack('<iiH', SERVER_FTC_STREAM, STREAM_TYPE_FILE_TRANSFERE_CONNECTION, 0))
        elif packet_id == 4 and len(payload) > 4:
            stream_id = struct.unpack_from('<i', payload)[0]
            if stream_id == self.ftc_stream:
                self.storage.incoming += payload[4:]
                self.serve_storage()
            elif stream_id in self.streams:
                self.streams[stream_id][2] += payload[4:]
            self.stream_bytes += len(payload) - 4
            self.record({'id': 4, 'stream': stream_id, 'size': len(payload) - 4})
            limit = s.get('drop_stream_after')
            if limit is not None and self.stream_bytes >= int(limit):
                raise Closed('stream dropped')
            drop = s.get('drop_report')
            if drop and not self.dropped_report and stream_id in self.streams:
                stream_type, info, body = self.streams[stream_id]
                if (stream_type == STREAM_TYPE_REPORT and len(info) == 8 and
                        struct.unpack('<ii', info)[1] == int(drop['kind']) and len(body) >= int(drop['after'])):
                    self.dropped_report = True
                    del self.streams[stream_id]
                    raise Closed('report dropped')
        elif packet_id == 5 and len(payload) == 4:
            stream_id = struct.unpack_from('<i', payload)[0]
            self.record(dict({'id': 5, 'stream': stream_id}, **self.report(stream_id)))
        else:
            self.record({'id': packet_id, 'size': len(payload), 'data': payload.hex()})

    def serve_storage(self):
        """Answers every complete request that has come on the client's stream."""
        for n, chunk_id, payload in self.storage.requests():
            if n is None:
                self.send_storage([self.storage.write(chunk_id & 0x7F, payload)])
                continue
            fault = self.script.get('storage', {}).get('faults', {}).get(str(n), {})
            entry = {'kind': 'chunk', 'chunk': chunk_id, 'n': n}
            name = item_name(payload) if chunk_id in (14, 15, 25) else None
            if chunk_id == 18 and len(payload) >= 15:
                name = item_name(payload[15:])
            if name is not None:
                entry['name'] = name
            self.record(entry)
            if fault.get('drop'):
                raise Closed('storage drop')
            if fault.get('silent'):
                continue
            answer, tail = self.storage.answer(chunk_id, payload, name, fault)
            for stored in self.storage.stored:
                self.record(dict({'kind': 'stored'}, **stored))
            self.storage.stored = []
            out = self.fault_answer(fault, chunk_id, answer, tail)
            pieces = [out[:len(out) // 2], out[len(out) // 2:]] if fault.get('split') else [out]
            if fault.get('hold'):
                self.held += pieces
                continue
            self.send_storage(pieces)

    def send_storage(self, pieces):
        for piece in pieces:
            if not piece:
                continue
            for at in range(0, len(piece), 65000):
                self.send(4, struct.pack('<i', SERVER_FTC_STREAM) + piece[at:at + 65000])

    def fault_answer(self, fault, chunk_id, answer, tail=b''):
        if answer is None:
            return bytes.fromhex(fault.get('before', '')) + tail + bytes.fromhex(fault.get('extra', ''))
        if fault.get('name_past_payload') and len(answer) >= 4 + 38:
            # The last entry's name length grows by one character.
            at = self.storage.last_entry
            count = struct.unpack_from('<H', answer, at + 36)[0]
            answer = answer[:at + 36] + struct.pack('<H', count + 1) + answer[at + 38:]
        if 'cut' in fault:
            answer = answer[:max(0, len(answer) - int(fault['cut']))]
        length = int(fault.get('length', len(answer)))
        out = struct.pack('<Bi', int(fault.get('answer_id', chunk_id)), length) + answer + tail
        return bytes.fromhex(fault.get('before', '')) + out + bytes.fromhex(fault.get('extra', ''))

    def report(self, stream_id):
        """The check of a finished report stream, for the record."""
        if stream_id not in self.streams:
            return {}
        stream_type, info, body = self.streams.pop(stream_id)
        if stream_type != STREAM_TYPE_REPORT or len(info) != 8:
            return {'size': len(body)}
        report_type, report_kind = struct.unpack('<ii', info)
        entry = {'report_type': report_type, 'report_kind': report_kind, 'size': len(body), 'header_ok': False}
        if len(body) >= 11:
            version, kind, compression, packed, plain = struct.unpack_from('<BBBii', body)
            try:
                data = zlib.decompress(bytes(body[11:]))
            except zlib.error:
                data = None
            entry['header_ok'] = (version == 0 and kind == report_type and compression == 1 and
                                  packed == len(body) - 11 and data is not None and plain == len(data))
            if data is not None:
                entry['body_size'] = len(data)
                if self.keep:
                    self.reports += 1
                    path = os.path.join(self.keep, 'report-%d.bin' % self.reports)
                    with open(path, 'wb') as f:
                        f.write(data)
                    entry['kept'] = path
        return entry


class Storage:
    """The in-memory remote storage and the parse of the client's requests."""

    def __init__(self, spec):
        self.tree = contents(spec.get('tree', {}))
        self.quota = int(spec.get('quota', 1 << 30))
        self.cwd = []
        self.incoming = bytearray()
        self.count = 0
        self.last_entry = 0
        self.files = {}   # stream id -> open file
        self.stored = []  # files closed after writing, for the record

    def requests(self):
        while True:
            if not self.incoming:
                return
            first = self.incoming[0]
            if first & 0x80:
                if len(self.incoming) < 3:
                    return
                size = struct.unpack_from('<H', self.incoming, 1)[0] + 1
                if len(self.incoming) < 3 + size:
                    return
                data = bytes(self.incoming[3:3 + size])
                del self.incoming[:3 + size]
                yield None, first, data
                continue
            if len(self.incoming) < 5:
                return
            length = struct.unpack_from('<i', self.incoming, 1)[0]
            if len(self.incoming) < 5 + length:
                return
            payload = bytes(self.incoming[5:5 + length])
            del self.incoming[:5 + length]
            self.count += 1
            yield self.count, first, payload

    def folder(self, path):
        node = self.tree
        for part in path:
            node = child(node, part)
            if not isinstance(node, dict):
                return None
        return node

    def used(self, node=None):
        node = self.tree if node is None else node
        return sum(self.used(v) if isinstance(v, dict) else len(v) for v in node.values())

    def listing(self):
        out = bytearray(struct.pack('<i', 0))
        for name, value in self.folder(self.cwd).items():
            self.last_entry = len(out)
            flags, size = (0x10, 0) if isinstance(value, dict) else (0x20, len(value))
            encoded = name.encode('utf-16-le')
            out += struct.pack('<IqqqqH', flags, FILE_TIME, FILE_TIME, FILE_TIME, size, len(name)) + encoded
        return bytes(out)

    def answer(self, chunk_id, payload, name, fault):
        """The answer's payload (None for a chunk that has none) and the bytes after it."""
        if chunk_id == 18:
            return self.open(payload, name)
        if chunk_id == 19:
            return self.close(payload)
        if chunk_id == 20:
            return None, self.read(payload, fault.get('short'))
        return self.plain_answer(chunk_id, name), b''

    def plain_answer(self, chunk_id, name):
        if chunk_id == 10:
            return self.listing()
        if chunk_id == 23:
            return struct.pack('<qq', self.quota, self.quota - self.used())
        if name is None:
            return struct.pack('<i', FTC_RESULT_INVALID_REQUEST)
        here = self.folder(self.cwd)
        if chunk_id == 14:
            if not name or '\\' in name or name in ('.', '..'):
                return struct.pack('<i', FTC_RESULT_INVALID_DIR_NAME)
            if child(here, name) is not None:
                return struct.pack('<i', FTC_RESULT_CREATE_DIR_FAILED)
            here[name] = {}
            return struct.pack('<i', 0)
        if chunk_id == 15:
            if name == '..':
                if not self.cwd:
                    return struct.pack('<i', FTC_RESULT_DIR_NOT_EXISTS)
                self.cwd.pop()
            elif name != '.':
                if not isinstance(child(here, name), dict):
                    return struct.pack('<i', FTC_RESULT_DIR_NOT_EXISTS)
                self.cwd.append(real_name(here, name))
            return struct.pack('<i', 0)
        if chunk_id == 25:
            parts = [p for p in name.split('\\') if p]
            if self.folder(parts) is None:
                return struct.pack('<i', FTC_RESULT_DIR_NOT_EXISTS)
            self.cwd = parts
            return struct.pack('<i', 0)
        return struct.pack('<i', FTC_RESULT_INVALID_REQUEST)


    # -- files

    def open(self, payload, name):
        def result(code, size=0, pos=0):
            return struct.pack('<iqqq', code, size, pos, FILE_TIME), b''
        if name is None:
            return result(FTC_RESULT_INVALID_REQUEST)
        stream_id, mode, flags, start, preread = struct.unpack_from('<BBBqI', payload)
        if name.startswith('*:'):
            parts = [p for p in name[2:].split('\\') if p]
            folder_path = parts[:-1]
        else:
            parts = [p for p in name.split('\\') if p]
            folder_path = self.cwd + parts[:-1]
        folder = self.folder(folder_path)
        if folder is None or not parts or parts[-1] in ('.', '..') or stream_id in self.files:
            return result(FTC_RESULT_OPEN_FILE_FAILED)
        leaf = real_name(folder, parts[-1]) or parts[-1]
        value = folder.get(leaf)
        if isinstance(value, dict):
            return result(FTC_RESULT_OPEN_FILE_FAILED)
        if mode == 1:
            if value is not None and flags & 2:
                return result(FTC_RESULT_FILE_EXISTS)
            if value is None and not flags & 1:
                return result(FTC_RESULT_FILE_NOT_FOUND)
            if value is None or start > len(value):
                value = bytearray()
            folder[leaf] = value = bytearray(value[:max(0, start)])
        elif value is None:
            return result(FTC_RESULT_FILE_NOT_FOUND)
        pos = min(max(0, start), len(value))
        self.files[stream_id] = {'folder': folder, 'name': leaf, 'path': '\\'.join(folder_path + [leaf]),
                                 'mode': mode, 'pos': pos, 'failed': False, 'data': value}
        answer, _ = result(0, len(value), pos)
        return answer, self.read_bytes(stream_id, min(preread, 131072))

    def read(self, payload, short):
        if len(payload) < 5:
            return b''
        stream_id, count = struct.unpack_from('<Bi', payload)
        if short is not None:
            count = min(count, int(short))
        return self.read_bytes(stream_id, count)

    def read_bytes(self, stream_id, count):
        f = self.files.get(stream_id)
        if not f or f['mode'] != 0 or count <= 0:
            return b''
        data = f['data'][f['pos']:f['pos'] + count]
        f['pos'] += len(data)
        out = bytearray()
        for at in range(0, len(data), MAX_DATA_CHUNK):
            piece = data[at:at + MAX_DATA_CHUNK]
            out += struct.pack('<BH', 0x80 | stream_id, len(piece) - 1) + piece
        return bytes(out)

    def write(self, stream_id, data):
        """Stores a file-data chunk; answers the I/O error chunk of a write beyond the quota."""
        f = self.files.get(stream_id)
        if not f or f['mode'] != 1 or f['failed']:
            return b''
        if self.used() + len(data) > self.quota:
            f['failed'] = True
            if f['folder'].get(f['name']) is f['data']:
                del f['folder'][f['name']]
            return struct.pack('<BiB', 22, 1, stream_id)
        f['data'][f['pos']:f['pos'] + len(data)] = data
        f['pos'] += len(data)
        return b''

    def close(self, payload):
        if not payload:
            return None, b''
        stream_id = payload[0]
        f = self.files.pop(stream_id, None)
        refused = b''
        if f and f['failed']:
            refused = struct.pack('<BiB', 22, 1, stream_id)
        elif f and f['mode'] == 1:
            self.stored.append({'name': f['path'], 'size': len(f['data']),
                                'sha256': hashlib.sha256(f['data']).hexdigest()})
        # The refusal comes first: the close's own answer still follows in turn.
        return None, refused + struct.pack('<BiB', 19, 1, stream_id)


def pattern(size):
    # Within a block of 2048 bytes 7 * i steps by 7; each block adds one.
    base = bytes((7 * j) & 0xFF for j in range(2048))
    out = bytearray()
    for k in range((size + 2047) // 2048):
        out += base.translate(bytes((b + k) & 0xFF for b in range(256)))
    return out[:size]


def contents(node):
    """The tree with each file's size made into its content."""
    return {k: contents(v) if isinstance(v, dict) else pattern(int(v)) for k, v in node.items()}


def child(node, name):
    """The entry of a folder by name, letter case ignored, or None."""
    key = real_name(node, name)
    return None if key is None else node[key]


def real_name(node, name):
    for key in node:
        if key.lower() == name.lower():
            return key
    return None


def item_name(payload):
    """The name of a request's NameLen + name, or None when cut."""
    if len(payload) < 2:
        return None
    count = struct.unpack_from('<H', payload)[0]
    if len(payload) < 2 + 2 * count:
        return None
    return payload[2:2 + 2 * count].decode('utf-16-le', 'replace')


def field(b):
    return b.split(b'\0', 1)[0].decode('latin-1')


def text(value, size):
    return value.encode('latin-1')[:size].ljust(size, b'\0')


def sessions_list(spec):
    first, second = spec.get('first', []), spec.get('second', [])
    out = struct.pack('<i', spec.get('n1', len(first)))
    for entry in first:
        out += struct.pack('<iii', *entry)
    out += struct.pack('<i', spec.get('n2', len(second)))
    for e in second:
        out += struct.pack('<iiqqqBqqqq', *e)
    return out


def self_test():
    """The block ciphers against published vectors."""
    blowfish = [('0000000000000000', '0000000000000000', '4ef997456198dd78'),
                ('ffffffffffffffff', 'ffffffffffffffff', '51866fd5b85ecb8a'),
                ('0123456789abcdef', '1111111111111111', '61f9c3802281b096')]
    for key, plain, cipher in blowfish:
        got = Blowfish.new(bytes.fromhex(key), Blowfish.MODE_ECB).encrypt(bytes.fromhex(plain)).hex()
        if got != cipher:
            raise SystemExit('Blowfish vector failed: ' + key)
    aes = AES.new(bytes.fromhex('000102030405060708090a0b0c0d0e0f'), AES.MODE_ECB)
    if aes.encrypt(bytes.fromhex('00112233445566778899aabbccddeeff')).hex() != '69c4e0d86a7b0430d8cdb78070b4c55a':
        raise SystemExit('AES vector failed')
    print('self-test ok')


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--script')
    parser.add_argument('--record')
    parser.add_argument('--keep')
    parser.add_argument('--limit', type=float, default=30.0)
    parser.add_argument('--self-test', action='store_true')
    args = parser.parse_args()
    if args.self_test:
        self_test()
        return
    script = {}
    if args.script:
        with open(args.script) as f:
            script = json.load(f)
    deadline = time.monotonic() + args.limit
    with open(args.record or os.devnull, 'w') as record:
        server = Server(script, record, args.keep, deadline)
        server.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        server.listener.bind(('127.0.0.1', 0))
        server.listener.listen(4)
        print('port', server.listener.getsockname()[1], flush=True)
        for _ in range(max(1, int(script.get('connections', 1)))):
            ready, _, _ = select.select([server.listener], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                server.record({'kind': 'end', 'why': 'no client'})
                break
            server.conn, _ = server.listener.accept()
            server.writer = qncodec.Writer(qncodec.padding_bytes())
            server.reader = qncodec.Reader()
            server.pending = []
            try:
                server.serve()
            except (Closed, OSError) as e:
                server.record({'kind': 'end', 'why': str(e)})
            server.conn.close()
        server.listener.close()
    print('done', flush=True)


if __name__ == '__main__':
    main()
