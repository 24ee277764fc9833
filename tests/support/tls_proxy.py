#!/usr/bin/env python3
"""TLS in front of a plain HTTP server on the loopback address, for tests of
the HTTPS client.

Usage: tls_proxy.py BACKEND_PORT DIR

Makes, in DIR (a fresh folder of the test's own), a throwaway certificate
authority "ca.pem" with a certificate for 127.0.0.1, and a second authority
that nobody trusts with one of its own. Listens on two ports chosen by the
system, the first presenting the trusted certificate, the second the other,
and prints "PORT1 PORT2" on one line. Every connection is passed on to
BACKEND_PORT. Ends when its standard input closes.
"""
import os
import socket
import ssl
import subprocess
import sys
import threading


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_ca(d, name):
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", f"{d}/{name}.key", "-out", f"{d}/{name}.pem", "-days", "2",
            "-subj", f"/CN=Mivra test authority {name}")


def make_server_cert(d, ca, name):
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", f"{d}/{name}.key", "-out", f"{d}/{name}.csr", "-subj", "/CN=127.0.0.1")
    with open(f"{d}/{name}.ext", "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n")
    openssl("x509", "-req", "-in", f"{d}/{name}.csr", "-CA", f"{d}/{ca}.pem", "-CAkey", f"{d}/{ca}.key",
            "-CAcreateserial", "-out", f"{d}/{name}.pem", "-days", "2", "-extfile", f"{d}/{name}.ext")


def pump(src, dst):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            dst.sendall(data)
    except OSError:
        pass
    finally:
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def serve_one(conn, context, backend_port):
    try:
        tls = context.wrap_socket(conn, server_side=True)
    except (OSError, ssl.SSLError):
        conn.close()
        return
    try:
        plain = socket.create_connection(("127.0.0.1", backend_port))
    except OSError:
        tls.close()
        return
    back = threading.Thread(target=pump, args=(plain, tls), daemon=True)
    back.start()
    pump(tls, plain)
    back.join()
    tls.close()
    plain.close()


def listen(cert, key, backend_port):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    sock = socket.socket()
    sock.bind(("127.0.0.1", 0))
    sock.listen(16)

    def accept_loop():
        while True:
            conn, _ = sock.accept()
            threading.Thread(target=serve_one, args=(conn, context, backend_port), daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()
    return sock.getsockname()[1]


def main():
    backend_port, d = int(sys.argv[1]), sys.argv[2]
    make_ca(d, "ca")
    make_server_cert(d, "ca", "server")
    make_ca(d, "other-ca")
    make_server_cert(d, "other-ca", "other-server")
    trusted = listen(f"{d}/server.pem", f"{d}/server.key", backend_port)
    untrusted = listen(f"{d}/other-server.pem", f"{d}/other-server.key", backend_port)
    print(trusted, untrusted, flush=True)
    sys.stdin.read()
    os._exit(0)


if __name__ == "__main__":
    main()
