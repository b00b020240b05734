#!/usr/bin/env bash
# The main job: installs what is missing, builds, and runs a whole session
# through LoginDialog.so against the reference gateway on this machine.
#
# Everything lives in build/demo (made afresh each run): a site folder with
# runserver.bat, gateway.conf, odbc.cfg, a users file and a sample SQLite
# database, and the settings folders the module reads (given to it through
# XDG_CONFIG_DIRS and XDG_CONFIG_HOME). Nothing touches /etc or the user's
# own profile. Connect starts the gateway through runserver.bat; disconnect
# shuts it down.
#
#   bash tools/main_job.sh [--tls]
#
# --tls runs the same session over IIOP over TLS: a throw-away CA and a
# certificate for 127.0.0.1 made with openssl in build/demo/tls, a [tls]
# group in gateway.conf, TLS=yes for the server in odbc.cfg, the CA file in
# the module's machine-wide settings, and a saved corbaloc:ssliop: reference.
set -euo pipefail
tls=no
for arg in "$@"; do
  case $arg in
    --tls) tls=yes ;;
    *) echo "usage: $0 [--tls]" >&2; exit 2 ;;
  esac
done
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build/plain
"$top/tools/install_deps.sh"
mkdir -p "$top/build"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo > "$top/build/plain.configure.log" 2>&1 \
  || { cat "$top/build/plain.configure.log"; exit 1; }
cmake --build "$build" -j "$(nproc)" > "$top/build/plain.build.log" 2>&1 \
  || { tail -50 "$top/build/plain.build.log"; exit 1; }

demo=$top/build/demo
rm -rf "$demo"
site=$demo/site
mkdir -p "$site" "$demo/xdg/Norbeck" "$demo/config/Norbeck"
chmod 0700 "$demo"

# A free port on the loopback interface for the gateway.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
key=DoZodGateway

cp "$top/gateway/runserver.bat" "$site/runserver.bat"
cat > "$site/gateway.conf" <<EOF
[gateway]
host = 127.0.0.1
port = $port
object_key = $key
users_file = users
gateway_binary = $build/gateway/dozod-gateway

[database]
backend = sqlite
path = dozod.db
EOF
cat > "$site/odbc.cfg" <<EOF
# The gateway servers of this demonstration site.
iiopServerCount=1
IIOP_SERVER_1_HOST=127.0.0.1
IIOP_SERVER_1_NAME=Demo
IIOP_SERVER_1_MARKER=$key
IIOP_SERVER_1_PORT=$port
EOF

scheme=iiop
if [[ $tls == yes ]]; then
  # A throw-away CA and a certificate for the gateway's address, signed by
  # it; the keys stay in the demo (0600) and are never reused.
  certs=$demo/tls
  mkdir -p "$certs"
  (
    umask 077
    cd "$certs"
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=DoZod demo CA" \
      -keyout ca.key -out ca.pem 2> /dev/null
    openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" \
      -keyout gateway.key -out gateway.csr 2> /dev/null
    printf 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' > gateway.ext
    openssl x509 -req -in gateway.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
      -days 2 -extfile gateway.ext -out gateway.pem 2> /dev/null
  )
  chmod 0644 "$certs/ca.pem" "$certs/gateway.pem"
  cat >> "$site/gateway.conf" <<EOF

[tls]
certificate = $certs/gateway.pem
private_key = $certs/gateway.key
EOF
  # The TLS line comes before the PORT line, which completes the entry.
  sed -i "s|^IIOP_SERVER_1_PORT=|IIOP_SERVER_1_TLS=yes\nIIOP_SERVER_1_PORT=|" "$site/odbc.cfg"
  scheme=ssliop
fi

# One user with a random password, kept only in a 0600 file of the demo.
umask 077
python3 -c 'import secrets; print(secrets.token_urlsafe(18))' > "$demo/password"
{ cat "$demo/password"; cat "$demo/password"; } | "$build/gateway/dozod-gateway-passwd" "$site/users" demo > /dev/null
umask 022

sqlite3 "$site/dozod.db" <<'EOF'
CREATE TABLE parts (part_no INTEGER PRIMARY KEY, name TEXT NOT NULL, revision TEXT, weight_kg REAL);
INSERT INTO parts VALUES (1001, 'Bracket, left', 'B', 0.42);
INSERT INTO parts VALUES (1002, 'Bracket, right', 'B', 0.42);
INSERT INTO parts VALUES (2001, 'Housing "Mk II"', NULL, 3.75);
INSERT INTO parts VALUES (3001, 'Gasket 40 mm', 'A', 0.01);
CREATE TABLE documents (doc_id INTEGER PRIMARY KEY, part_no INTEGER REFERENCES parts, title TEXT);
INSERT INTO documents VALUES (1, 1001, 'Drawing of the left bracket');
INSERT INTO documents VALUES (2, 2001, 'Assembly instructions');
EOF

# The module's settings: the site folder, and a profile as a first Login in
# the dialog would have left it (so that the connect here is silent).
cat > "$demo/xdg/Norbeck/DoZod-ODBC.conf" <<EOF
[UserInfo]
DestinationPath=$site
EOF
if [[ $tls == yes ]]; then
  printf '[TLS]\nCAFile=%s\n' "$certs/ca.pem" >> "$demo/xdg/Norbeck/DoZod-ODBC.conf"
fi
cat > "$demo/config/Norbeck/LoginDialog.conf" <<EOF
[Login]
Username=demo
Servername=Demo
LastIOR=corbaloc:$scheme:127.0.0.1:$port/$key
EOF
export XDG_CONFIG_DIRS=$demo/xdg XDG_CONFIG_HOME=$demo/config

echo "== dozod-sql through LoginDialog.so (the gateway is started by connect)"
"$build/dozod-sql" --user demo --password-file "$demo/password" \
  --tables '%' \
  "SELECT part_no, name, revision, weight_kg FROM parts ORDER BY part_no" \
  "SELECT d.title, p.name FROM documents d JOIN parts p ON p.part_no = d.part_no" \
  "UPDATE parts SET revision = 'C' WHERE part_no = 1001" \
  "SELECT part_no, revision FROM parts WHERE part_no = 1001" < /dev/null

# The ODBC driver over the module, registered for unixODBC in the demo's own
# folder (through ODBCSYSINI, ODBCINSTINI and ODBCINI, never /etc).
odbc=$demo/odbc
mkdir -p "$odbc"
sed "s|^Driver = .*|Driver = $build/libdozododbc.so|" "$build/driver/odbcinst.ini" > "$odbc/odbcinst.ini"
sed "s|^UID =.*|UID = demo|" "$build/driver/odbc.ini" > "$odbc/odbc.ini"
export ODBCSYSINI=$odbc ODBCINSTINI=odbcinst.ini ODBCINI=$odbc/odbc.ini

echo
echo "== isql through libdozododbc.so and LoginDialog.so"
# isql takes the password as an argument: a random one of this demo only.
isql -b -v -m30 DoZod demo "$(cat "$demo/password")" <<'SQL'
SELECT part_no, name, revision, weight_kg FROM parts ORDER BY part_no
SELECT d.title, p.name FROM documents d JOIN parts p ON p.part_no = d.part_no
SQL

echo
echo "== pyodbc through libdozododbc.so and LoginDialog.so"
# Debian's python3, which has python3-pyodbc; the password comes from the
# demo's file, never from the command line.
DOZOD_PASSWORD_FILE=$demo/password /usr/bin/python3 - <<'PYTHON'
import os
import pyodbc

with open(os.environ["DOZOD_PASSWORD_FILE"]) as f:
    password = f.read().strip()
# SQLDriverConnect without a prompt: the saved gateway reference, silently.
connection = pyodbc.connect("DSN=DoZod;UID=demo;PWD={%s}" % password, autocommit=True)
cursor = connection.cursor()
cursor.execute("SELECT part_no, name, revision, weight_kg FROM parts ORDER BY part_no")
print(" | ".join(column[0] for column in cursor.description))
for row in cursor.fetchall():
    print(" | ".join("NULL" if value is None else str(value) for value in row))
print("tables:", ", ".join(t.table_name for t in cursor.tables(table="%")))
print("columns of parts:", ", ".join(
    "%s %s" % (c.column_name, c.type_name) for c in cursor.columns(table="parts")))
connection.close()
PYTHON

echo
echo "== what runserver.bat and the gateways said ($site/gateway.log)"
cat "$site/gateway.log" 2>/dev/null || echo "(nothing)"
