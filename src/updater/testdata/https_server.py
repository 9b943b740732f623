#!/usr/bin/env python3
"""HTTPS test server for the updater tests, on 127.0.0.1 only.

https_server.py DIR

Makes a throw-away certificate authority and a server certificate for
127.0.0.1 in DIR (DIR/ca.crt is the one to trust), listens on a random port,
prints "PORT <n>" and serves until its standard input closes.

Each request reads DIR/routes.json afresh: {"/path": ROUTE, ...}. A ROUTE has
  "status" (default 200), "body" (text, default ""), "headers" ({name: value}),
  "redirect" (a Location; status defaults to 302),
  "stall" (seconds to wait before answering at all),
  "drop_after" (send this many body bytes of a longer Content-Length, then cut
  the connection), "stall_after" (send this many body bytes, then wait
  "stall_seconds" before going on).
Unknown paths answer 404.

Manifests are published as a release publishes them: a ".../version.json"
route with a body and no ".../version.json.sig" route of its own is served
with an expiry time far ahead (2099) when its body is a JSON object without
"expires", and its version.json.sig is signed with the tests' key
(update_test_key.pem beside this file, trusted by development builds). A
test that gives the .sig route itself gets both exactly as it wrote them.
"""
import base64
import http.server
import json
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

TEST_KEY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "update_test_key.pem")


def make_certs(d):
    def run(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True)

    ca_key, ca_crt = os.path.join(d, "ca.key"), os.path.join(d, "ca.crt")
    key, csr, crt = (os.path.join(d, n) for n in ("server.key", "server.csr", "server.crt"))
    ext = os.path.join(d, "server.ext")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run("req", "-x509", *ec, "-keyout", ca_key, "-out", ca_crt, "-days", "2",
        "-subj", "/CN=tidyhawk test authority",
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", *ec, "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1")
    with open(ext, "w") as f:
        # The DNS entry is for wine's certificate checks, which match a host
        # name against DNS entries only; clients that check IP addresses
        # properly use the IP entry.
        f.write("subjectAltName=IP:127.0.0.1,DNS:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
    run("x509", "-req", "-in", csr, "-CA", ca_crt, "-CAkey", ca_key, "-CAcreateserial",
        "-out", crt, "-days", "2", "-extfile", ext)
    return crt, key


def released(body):
    """The manifest body as a release writes it: with an expiry time."""
    try:
        manifest = json.loads(body)
    except ValueError:
        return body
    if not isinstance(manifest, dict) or any(k.lower() == "expires" for k in manifest):
        return body
    # Fixed, so that the manifest and its signature, served apart, agree.
    manifest["expires"] = "2099-01-01T00:00:00Z"
    return json.dumps(manifest)


def signature_file(body, folder):
    """version.json.sig for the bytes of `body`, signed with the tests' key."""
    fd, tmp = tempfile.mkstemp(prefix=".sign-", dir=folder)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(body.encode("utf-8"))
        sig = subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", TEST_KEY, "-in", tmp],
                             check=True, capture_output=True).stdout
    finally:
        os.unlink(tmp)
    der = subprocess.run(["openssl", "pkey", "-in", TEST_KEY, "-pubout", "-outform", "DER"],
                         check=True, capture_output=True).stdout
    return json.dumps({"key": base64.b64encode(der[-32:]).decode(), "signature": base64.b64encode(sig).decode()})


class Handler(http.server.BaseHTTPRequestHandler):
    routes_file = ""

    def log_message(self, *args):
        pass

    def do_GET(self):
        try:
            with open(self.routes_file) as f:
                routes = json.load(f)
        except FileNotFoundError:
            routes = {}
        path = self.path.split("?")[0]
        route = routes.get(path)
        if path.endswith("/version.json") and route and "body" in route and path + ".sig" not in routes:
            route = dict(route, body=released(route["body"]))
        elif path.endswith("/version.json.sig") and route is None:
            manifest = routes.get(path[: -len(".sig")])
            if manifest and "body" in manifest:
                route = {"body": signature_file(released(manifest["body"]), os.path.dirname(self.routes_file))}
        if route is None:
            route = {"status": 404, "body": "not here"}
        time.sleep(route.get("stall", 0))
        body = route.get("body", "").encode("utf-8")
        status = route.get("status", 302 if "redirect" in route else 200)
        self.send_response(status)
        if "redirect" in route:
            self.send_header("Location", route["redirect"])
        for k, v in route.get("headers", {}).items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if "drop_after" in route:
            self.wfile.write(body[: route["drop_after"]])
            self.wfile.flush()
            self.connection.shutdown(socket.SHUT_RDWR)
            self.close_connection = True
            return
        if "stall_after" in route:
            self.wfile.write(body[: route["stall_after"]])
            self.wfile.flush()
            time.sleep(route.get("stall_seconds", 5))
            body = body[route["stall_after"]:]
        self.wfile.write(body)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # Clients that give up early (time limits, refused redirects) are the
        # point of several tests: no tracebacks for them.
        pass


def main():
    d = sys.argv[1]
    crt, key = make_certs(d)
    Handler.routes_file = os.path.join(d, "routes.json")
    server = Server(("127.0.0.1", 0), Handler)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(crt, key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("PORT", server.server_address[1], flush=True)
    # The test holds the other end of stdin: when it ends, so does the server.
    sys.stdin.read()
    os._exit(0)


if __name__ == "__main__":
    main()
