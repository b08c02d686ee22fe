#!/bin/sh
# Makes the fixed keys and signature the release crypto tests use on every platform (Windows test
# runs have no openssl program). Run in this folder; the files are committed, so only a change to
# the fixtures needs it.
set -eu
ec() { openssl genpkey -algorithm EC -pkeyopt "ec_paramgen_curve:$2" -out "$1.key.pem"; }
ec p256 prime256v1
ec p256-other prime256v1
ec secp384r1 secp384r1
ec secp256k1 secp256k1
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa.key.pem
for key in p256 p256-other secp384r1 secp256k1 rsa; do
  openssl pkey -in "$key.key.pem" -pubout -out "$key.pub.pem"
done
printf 'lumen-courier-release 1\nkey test\n' > message.txt
openssl dgst -sha256 -sign p256.key.pem -out message.p256.sig message.txt
openssl dgst -sha256 -verify p256.pub.pem -signature message.p256.sig message.txt
# Only the P-256 private key is kept (as a file that must not be taken for a public key); the
# others were needed just for their public halves.
rm p256-other.key.pem secp384r1.key.pem secp256k1.key.pem rsa.key.pem
