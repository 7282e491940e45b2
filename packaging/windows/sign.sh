#!/bin/sh
# Signs one Windows executable in place, with Authenticode (SHA-256), by
# osslsigncode: the certificate and key in the PFX file that
# QUORVIN_SIGN_PFX names, and a time stamp from the RFC 3161 server in
# QUORVIN_SIGN_TIMESTAMP_URL when that is set.
#
#   sign.sh FILE
#
# The PFX password comes from QUORVIN_SIGN_PASSWORD and reaches osslsigncode
# through a pipe, so that it stands on no command line (which any user of
# the machine can see, and which the build log may show).
set -eu
file=$1
signed="$file.signing"
set -- sign -pkcs12 "$QUORVIN_SIGN_PFX" -readpass - -h sha256 -n Quorvin
if [ -n "${QUORVIN_SIGN_TIMESTAMP_URL:-}" ]; then
  set -- "$@" -ts "$QUORVIN_SIGN_TIMESTAMP_URL"
fi
rm -f "$signed"
if ! printf '%s' "${QUORVIN_SIGN_PASSWORD:-}" | osslsigncode "$@" -in "$file" -out "$signed" >/dev/null; then
  rm -f "$signed"
  echo "sign.sh: osslsigncode could not sign $file" >&2
  exit 1
fi
mv -f "$signed" "$file"
