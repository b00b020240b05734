"""A relay of IIOP between the clients of a test and a gateway on
127.0.0.1 that logs every invokeMethod the clients send: the method it
names and the request's bytes. A client reaches the gateway through it when
its saved reference names the relay's port (trips_e2e_test.py). Each
request is logged before it is passed on, so that a call whose reply the
client has is in the log. Threads: one per direction of each connection,
daemons; the log is read under its lock.
"""
import re
import socket
import struct
import threading

from dozod_site import free_port

GIOP_REQUEST = 0
_INVOKE = re.compile(rb"invokeMethod\x00")
# The text of a CDR string that is a name: after its length (with the NUL)
# in four bytes, at a multiple of four.
_NAME = re.compile(rb"([A-Za-z][A-Za-z0-9_]{1,63})\x00")


class GiopRelay:
    def __init__(self, upstream_port):
        self.upstream = upstream_port
        self.port = free_port()
        self._lock = threading.Lock()
        self._calls = []  # (method, request bytes)
        self._listener = socket.socket()
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listener.bind(("127.0.0.1", self.port))
        self._listener.listen(16)
        threading.Thread(target=self._accept, daemon=True).start()

    def calls(self):
        """The invokeMethod calls so far, in order: (method, bytes)."""
        with self._lock:
            return list(self._calls)

    def close(self):
        self._listener.close()

    def _accept(self):
        while True:
            try:
                client, _ = self._listener.accept()
            except OSError:
                return
            try:
                server = socket.create_connection(("127.0.0.1", self.upstream))
            except OSError:
                client.close()
                continue
            for src, dst, log in ((client, server, True),
                                  (server, client, False)):
                threading.Thread(target=self._pump, args=(src, dst, log),
                                 daemon=True).start()

    def _pump(self, src, dst, log):
        pending = b""
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                if log:
                    pending = self._take(pending + data)
                dst.sendall(data)
        except OSError:
            pass
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def _take(self, stream):
        """Logs the whole GIOP messages at the start of stream; gives back
        the rest."""
        while len(stream) >= 12 and stream[:4] == b"GIOP":
            little = stream[6] & 1
            (size,) = struct.unpack("<I" if little else ">I", stream[8:12])
            if len(stream) < 12 + size:
                break
            if stream[7] == GIOP_REQUEST:
                self._log(stream[12:12 + size], little)
            stream = stream[12 + size:]
        return stream

    def _log(self, body, little):
        found = _INVOKE.search(body)
        if not found:
            return
        # The arguments service_name and method_name: the first two CDR
        # strings of names after the operation (its service contexts hold
        # numbers, not names).
        order = "<I" if little else ">I"
        names = []
        for name in _NAME.finditer(body, found.end()):
            at = name.start() - 4
            if at % 4 or struct.unpack(order, body[at:name.start()])[0] != \
                    len(name.group(0)):
                continue
            names.append(name.group(1).decode())
            if len(names) == 2:
                break
        method = names[1] if len(names) == 2 else "?"
        with self._lock:
            self._calls.append((method, body))
