#!/bin/sh
# The start file of a shared site, installed there as runserver.bat: the
# site's gateway runs as a service of its own (dozod-gateway@.service,
# under its own account), so a connect has nothing to start. The login
# module runs this at every connect and then reaches the running gateway.
exit 0
