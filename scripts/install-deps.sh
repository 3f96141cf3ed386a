#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
SUDO=""
if [ "$(id -u)" != "0" ]; then SUDO="sudo"; fi
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends \
    cmake g++ make pkg-config \
    qtbase5-dev qttools5-dev qttools5-dev-tools libqt5serialport5-dev \
    libqcustomplot-dev libarmadillo-dev libpcap-dev libxlsxwriter-dev \
    xlsx2csv unzip libmodbus-dev xvfb xauth fonts-wqy-microhei iproute2 \
    libqt5svg5 qt5-image-formats-plugins locales

# One test run repeats the parsing tests under a decimal-comma locale.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    $SUDO sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
    grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
    $SUDO locale-gen >/dev/null
fi
