"""Serves the files of a folder over HTTPS on a free loopback port, for update
packages too big for the stand-in's scripts: GET /NAME answers the file with
its length; GET /kurz/NAME announces 4 KiB more than the file and closes the
connection after the file. Writes the port into PORT_FILE once it listens.

    package_server.py CERT KEY FOLDER PORT_FILE
"""
import http.server
import os
import ssl
import sys

cert, key, root, port_file = sys.argv[1:5]


class Files(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        short = self.path.startswith("/kurz/")
        path = os.path.join(root, os.path.basename(self.path))
        if not os.path.isfile(path):
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Length", str(os.path.getsize(path) + (4096 if short else 0)))
        self.send_header("Connection", "close")
        self.end_headers()
        with open(path, "rb") as f:
            while True:
                piece = f.read(1 << 16)
                if not piece:
                    break
                self.wfile.write(piece)
        self.close_connection = True

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Files)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(port_file + ".neu", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".neu", port_file)
server.serve_forever()
