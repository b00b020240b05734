#!/bin/sh
# Starts the DoZod gateway of this site folder: dozod-gateway with the
# gateway.conf that lies beside this file. The login module runs it as
# `/bin/sh <folder>/runserver.bat` at every connect, with standard input,
# output and error on /dev/null, and does not wait; a start while a gateway
# is already listening ends at once with one line.
#
# What this script and the gateway say (why a start ended, failed logins,
# never a password) is appended to gateway.log beside this file, made with
# mode 0640 when missing. When it cannot be written, the output stays where
# it was (a terminal, when run by hand).
#
# The program is the `gateway_binary` entry of gateway.conf when there is
# one, else dozod-gateway beside this file, else dozod-gateway on the PATH.
cd "$(dirname "$0")" || exit 2
if (umask 027 && true >>gateway.log) 2>/dev/null; then
  exec >>gateway.log 2>&1
fi
if [ ! -r gateway.conf ]; then
  echo "runserver.bat: no readable gateway.conf in $(pwd)" >&2
  exit 2
fi
binary=$(sed -n 's/^[[:space:]]*gateway_binary[[:space:]]*=[[:space:]]*//p' gateway.conf |
  tail -n 1 | sed 's/[[:space:]]*$//')
if [ -z "$binary" ]; then
  if [ -x ./dozod-gateway ]; then
    binary=./dozod-gateway
  else
    binary=dozod-gateway
  fi
fi
exec "$binary" gateway.conf
