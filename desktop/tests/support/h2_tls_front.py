"""An HTTP/2-over-TLS front for the service stand-in, as the real service is
reached: https, where the client picks HTTP/2. Every stream goes on to the
stand-in as an HTTP/1.1 request of its own and its answer comes back as it
comes (a byte at a time, or never), so the stand-in's test controls hold over
HTTP/2 too; a stream the client resets closes its connection there, which the
stand-in counts as abandoned.

    h2_tls_front.py FOLDER UPSTREAM_PORT

Makes a throw-away self-signed certificate for 127.0.0.1 in FOLDER
(cert.pem, key.pem), offers only h2, and prints "listening on <base URL>".
"""

import asyncio
import ssl
import subprocess
import sys
from pathlib import Path

import h2.config
import h2.connection
import h2.events
import h2.exceptions

HOP_BY_HOP = {b"connection", b"keep-alive", b"proxy-connection", b"transfer-encoding", b"upgrade", b"host"}


def make_certificate(folder: Path):
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
         "-keyout", str(folder / "key.pem"), "-out", str(folder / "cert.pem")],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class Connection:
    def __init__(self, reader, writer, upstream_port):
        self.reader = reader
        self.writer = writer
        self.upstream_port = upstream_port
        self.h2 = h2.connection.H2Connection(h2.config.H2Configuration(client_side=False))
        self.heads = {}
        self.bodies = {}
        self.relays = {}
        self.window_opened = asyncio.Event()

    async def flush(self):
        data = self.h2.data_to_send()
        if data:
            self.writer.write(data)
            await self.writer.drain()

    async def run(self):
        if self.writer.get_extra_info("ssl_object").selected_alpn_protocol() != "h2":
            self.writer.close()
            return
        self.h2.initiate_connection()
        try:
            await self.flush()
            while not self.reader.at_eof():
                data = await self.reader.read(65536)
                if not data:
                    break
                for event in self.h2.receive_data(data):
                    self.on_event(event)
                await self.flush()
        except (ConnectionError, h2.exceptions.ProtocolError):
            pass
        finally:
            for relay in self.relays.values():
                relay.cancel()
            self.writer.close()

    def on_event(self, event):
        if isinstance(event, h2.events.RequestReceived):
            self.heads[event.stream_id] = event.headers
            self.bodies[event.stream_id] = b""
        elif isinstance(event, h2.events.DataReceived):
            self.bodies[event.stream_id] += event.data
            self.h2.acknowledge_received_data(event.flow_controlled_length, event.stream_id)
        elif isinstance(event, h2.events.StreamEnded):
            self.relays[event.stream_id] = asyncio.create_task(self.relay(event.stream_id))
        elif isinstance(event, h2.events.StreamReset):
            relay = self.relays.pop(event.stream_id, None)
            if relay:
                relay.cancel()
        elif isinstance(event, h2.events.WindowUpdated):
            self.window_opened.set()

    async def relay(self, stream_id):
        head = dict(self.heads.pop(stream_id))
        body = self.bodies.pop(stream_id)
        method = head[b":method"]
        lines = [method + b" " + head[b":path"] + b" HTTP/1.1",
                 b"Host: " + head.get(b":authority", b"127.0.0.1"), b"Connection: close"]
        lines += [name + b": " + value for name, value in self.heads_of(head)]
        if body:
            lines.append(b"Content-Length: " + str(len(body)).encode())
        reader, writer = await asyncio.open_connection("127.0.0.1", self.upstream_port)
        try:
            writer.write(b"\r\n".join(lines) + b"\r\n\r\n" + body)
            status_line, *header_lines = (await reader.readuntil(b"\r\n\r\n"))[:-4].split(b"\r\n")
            headers = [tuple(part.strip() for part in line.split(b":", 1)) for line in header_lines]
            headers = [(name.lower(), value) for name, value in headers]
            length = next((int(value) for name, value in headers if name == b"content-length"), None)
            if method == b"HEAD" or status_line.split()[1] in (b"204", b"304"):
                length = 0
            self.h2.send_headers(stream_id, [(b":status", status_line.split()[1])] + self.heads_of(dict(headers)),
                                 end_stream=length == 0)
            await self.flush()
            if length == 0:
                return
            while length != 0:
                chunk = await reader.read(65536 if length is None else min(65536, length))
                if not chunk:
                    break
                await self.send(stream_id, chunk)
                if length is not None:
                    length -= len(chunk)
            # Cut short upstream: cut short here too, not passed off as whole.
            if length in (0, None):
                self.h2.end_stream(stream_id)
            else:
                self.h2.reset_stream(stream_id)
            await self.flush()
        except (ConnectionError, asyncio.IncompleteReadError, h2.exceptions.StreamClosedError):
            pass
        finally:
            writer.close()
            self.relays.pop(stream_id, None)

    @staticmethod
    def heads_of(head):
        return [(name, value) for name, value in head.items()
                if not name.startswith(b":") and name not in HOP_BY_HOP]

    async def send(self, stream_id, data):
        while data:
            window = min(self.h2.local_flow_control_window(stream_id), self.h2.max_outbound_frame_size)
            if window <= 0:
                self.window_opened.clear()
                await self.window_opened.wait()
                continue
            self.h2.send_data(stream_id, data[:window])
            data = data[window:]
            await self.flush()


async def main():
    folder = Path(sys.argv[1])
    upstream_port = int(sys.argv[2])
    make_certificate(folder)
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(folder / "cert.pem", folder / "key.pem")
    context.set_alpn_protocols(["h2"])
    server = await asyncio.start_server(
        lambda reader, writer: Connection(reader, writer, upstream_port).run(), "127.0.0.1", 0, ssl=context)
    port = server.sockets[0].getsockname()[1]
    print(f"listening on https://127.0.0.1:{port}", flush=True)
    await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main())
