#!/usr/bin/env python3
"""A web browser whose user declines every sign-in, installed as `xdg-open`
for the app under test: it answers the sign-in's loopback return at once as
the provider does when the user refuses ("access_denied", with the
attempt's own state)."""
import sys
import urllib.parse
import urllib.request

if len(sys.argv) != 2:
    sys.exit(2)
query = urllib.parse.parse_qs(urllib.parse.urlsplit(sys.argv[1]).query)
redirect = query.get("redirect_uri", [""])[0]
state = query.get("state", [""])[0]
back = urllib.parse.urlsplit(redirect)
if back.scheme != "http" or back.hostname != "127.0.0.1":
    sys.exit(1)
answer = redirect + "?" + urllib.parse.urlencode({"error": "access_denied", "state": state})
opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
try:
    opener.open(answer, timeout=10).read()
except OSError:
    pass
