<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>About</name>
    <message>
        <source>About</source>
        <translation>About</translation>
    </message>
    <message>
        <source>version: </source>
        <translation>version: </translation>
    </message>
    <message>
        <source>2.1.1.84</source>
        <translation>2.1.1.84</translation>
    </message>
    <message>
        <source>Copyright (C) </source>
        <translation>Copyright (C) </translation>
    </message>
    <message>
        <source>Orvo</source>
        <translation>Orvo</translation>
    </message>
    <message>
        <source>All rights reserved.</source>
        <translation>All rights reserved.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Quellmark</source>
        <translation>Quellmark</translation>
    </message>
    <message>
        <source>Nav</source>
        <translation>Nav</translation>
    </message>
    <message>
        <source>Setting</source>
        <translation>Setting</translation>
    </message>
    <message>
        <source>Start Save</source>
        <translation>Start Save</translation>
    </message>
    <message>
        <source>Real time save control</source>
        <translation>Real time save control</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>Copy</translation>
    </message>
    <message>
        <source>Copy Value</source>
        <translation>Copy Value</translation>
    </message>
    <message>
        <source>Base Proto</source>
        <translation>Base Proto</translation>
    </message>
    <message>
        <source>Change to Base Protocol</source>
        <translation>Change to Base Protocol</translation>
    </message>
    <message>
        <source>Bias</source>
        <translation>Bias</translation>
    </message>
    <message>
        <source>Set Software Bias</source>
        <translation>Set Software Bias</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>Pause Read</source>
        <translation>Pause Read</translation>
    </message>
    <message>
        <source>Recover</source>
        <translation>Recover</translation>
    </message>
    <message>
        <source>Recover Read</source>
        <translation>Recover Read</translation>
    </message>
    <message>
        <source>About</source>
        <translation>About</translation>
    </message>
    <message>
        <source>This link cannot change the base protocol</source>
        <translation>This link cannot change the base protocol</translation>
    </message>
    <message>
        <source>Base protocol change not confirmed by the sensor</source>
        <translation>Base protocol change not confirmed by the sensor</translation>
    </message>
    <message>
        <source>Stop Save</source>
        <translation>Stop Save</translation>
    </message>
    <message>
        <source>Real-time recording to %1 did not end whole: %2</source>
        <translation>Real-time recording to %1 did not end whole: %2</translation>
    </message>
    <message>
        <source>The real-time file could not be created in %1: %2</source>
        <translation>The real-time file could not be created in %1: %2</translation>
    </message>
    <message>
        <source>The real-time file %1 could not be created: %2</source>
        <translation>The real-time file %1 could not be created: %2</translation>
    </message>
    <message>
        <source>Real-time recording to %1 failed: %2. The file keeps the lines written before.</source>
        <translation>Real-time recording to %1 failed: %2. The file keeps the lines written before.</translation>
    </message>
    <message>
        <source>New connection: real-time recording goes on in %1</source>
        <translation>New connection: real-time recording goes on in %1</translation>
    </message>
</context>
<context>
    <name>SettingForm</name>
    <message>
        <source>Connectting</source>
        <translation>Connecting...</translation>
    </message>
    <message>
        <source>Listen</source>
        <translation>Listen</translation>
    </message>
    <message>
        <source>SettingForm</source>
        <translation>Setting</translation>
    </message>
    <message>
        <source>传感器设置</source>
        <translation type="vanished">Sensor Setting</translation>
    </message>
    <message>
        <source>Sensor Configuration</source>
        <translation>Sensor Configuration</translation>
    </message>
    <message>
        <source>Corvus</source>
        <translation>Corvus</translation>
    </message>
    <message>
        <source>Kestrel</source>
        <translation>Kestrel</translation>
    </message>
    <message>
        <source> - </source>
        <translation> - </translation>
    </message>
    <message>
        <source>170-6</source>
        <translation>170-6</translation>
    </message>
    <message>
        <source>200-10</source>
        <translation>200-10</translation>
    </message>
    <message>
        <source>500-20</source>
        <translation>500-20</translation>
    </message>
    <message>
        <source>- RS -</source>
        <translation>- RS -</translation>
    </message>
    <message>
        <source>11111</source>
        <translation>11111</translation>
    </message>
    <message>
        <source>Confirm</source>
        <translation>Confirm</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Status</translation>
    </message>
    <message>
        <source> Connection Info</source>
        <translation> Connection Info</translation>
    </message>
    <message>
        <source>Serial Port Settings</source>
        <translation>Serial Port Settings</translation>
    </message>
    <message>
        <source>COM Port </source>
        <translation>COM Port </translation>
    </message>
    <message>
        <source>Baud Rate</source>
        <translation>Baud Rate</translation>
    </message>
    <message>
        <source>1200</source>
        <translation>1200</translation>
    </message>
    <message>
        <source>2400</source>
        <translation>2400</translation>
    </message>
    <message>
        <source>4800</source>
        <translation>4800</translation>
    </message>
    <message>
        <source>9600</source>
        <translation>9600</translation>
    </message>
    <message>
        <source>19200</source>
        <translation>19200</translation>
    </message>
    <message>
        <source>38400</source>
        <translation>38400</translation>
    </message>
    <message>
        <source>56000</source>
        <translation>56000</translation>
    </message>
    <message>
        <source>115200</source>
        <translation>115200</translation>
    </message>
    <message>
        <source>230400</source>
        <translation>230400</translation>
    </message>
    <message>
        <source>460800</source>
        <translation>460800</translation>
    </message>
    <message>
        <source>921600</source>
        <translation>921600</translation>
    </message>
    <message>
        <source>691200</source>
        <translation>691200</translation>
    </message>
    <message>
        <source>2000000</source>
        <translation>2000000</translation>
    </message>
    <message>
        <source>Parity Bit</source>
        <translation>Parity Bit</translation>
    </message>
    <message>
        <source>None</source>
        <translation>None</translation>
    </message>
    <message>
        <source>Even</source>
        <translation>Even</translation>
    </message>
    <message>
        <source>Odd</source>
        <translation>Odd</translation>
    </message>
    <message>
        <source>Space(=0)</source>
        <translation>Space(=0)</translation>
    </message>
    <message>
        <source>Mark(=1)</source>
        <translation>Mark(=1)</translation>
    </message>
    <message>
        <source>Data Bits</source>
        <translation>Data Bits</translation>
    </message>
    <message>
        <source>5</source>
        <translation>5</translation>
    </message>
    <message>
        <source>6</source>
        <translation>6</translation>
    </message>
    <message>
        <source>7</source>
        <translation>7</translation>
    </message>
    <message>
        <source>8</source>
        <translation>8</translation>
    </message>
    <message>
        <source>Stop Bits</source>
        <translation>Stop Bits</translation>
    </message>
    <message>
        <source>1</source>
        <translation>1</translation>
    </message>
    <message>
        <source>1.5</source>
        <translation>1.5</translation>
    </message>
    <message>
        <source>2</source>
        <translation>2</translation>
    </message>
    <message>
        <source>CanFd</source>
        <translation>CanFd</translation>
    </message>
    <message>
        <source>Device Type</source>
        <translation>Device Type</translation>
    </message>
    <message>
        <source>UCANFD</source>
        <translation>UCANFD</translation>
    </message>
    <message>
        <source>UCAN</source>
        <translation>UCAN</translation>
    </message>
    <message>
        <source>Arbitration Baud Rate</source>
        <translation>Arbitration Baud Rate</translation>
    </message>
    <message>
        <source>1Mbps</source>
        <translation>1Mbps</translation>
    </message>
    <message>
        <source>800kbps</source>
        <translation>800kbps</translation>
    </message>
    <message>
        <source>500kbps</source>
        <translation>500kbps</translation>
    </message>
    <message>
        <source>250kbps</source>
        <translation>250kbps</translation>
    </message>
    <message>
        <source>125kbps</source>
        <translation>125kbps</translation>
    </message>
    <message>
        <source>100kbps</source>
        <translation>100kbps</translation>
    </message>
    <message>
        <source>50kbps</source>
        <translation>50kbps</translation>
    </message>
    <message>
        <source>Data Baud Rate</source>
        <translation>Data Baud Rate</translation>
    </message>
    <message>
        <source>5Mbps</source>
        <translation>5Mbps</translation>
    </message>
    <message>
        <source>4Mbps</source>
        <translation>4Mbps</translation>
    </message>
    <message>
        <source>2Mbps</source>
        <translation>2Mbps</translation>
    </message>
    <message>
        <source>Send ID</source>
        <translation>Send ID</translation>
    </message>
    <message>
        <source>(0x)</source>
        <translation>(0x)</translation>
    </message>
    <message>
        <source>18000010</source>
        <translation>18000010</translation>
    </message>
    <message>
        <source>Receive ID</source>
        <translation>Receive ID</translation>
    </message>
    <message>
        <source>18000015</source>
        <translation>18000015</translation>
    </message>
    <message>
        <source>Network Settings</source>
        <translation>Network Settings</translation>
    </message>
    <message>
        <source>IP</source>
        <translation>IP</translation>
    </message>
    <message>
        <source>192.168.1.20</source>
        <translation>192.168.1.20</translation>
    </message>
    <message>
        <source>Port</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>4001</source>
        <translation>4001</translation>
    </message>
    <message>
        <source>Local IP</source>
        <translation>Local IP</translation>
    </message>
    <message>
        <source>ModbusTcp</source>
        <translation>ModbusTcp</translation>
    </message>
    <message>
        <source>502</source>
        <translation>502</translation>
    </message>
    <message>
        <source>Id</source>
        <translation>Id</translation>
    </message>
    <message>
        <source>20</source>
        <translation>20</translation>
    </message>
    <message>
        <source>EtherCat</source>
        <translation>EtherCat</translation>
    </message>
    <message>
        <source>AmsId</source>
        <translation>AmsId</translation>
    </message>
    <message>
        <source>192.168.1.34.1.1</source>
        <translation>192.168.1.34.1.1</translation>
    </message>
    <message>
        <source>IfName</source>
        <translation>IfName</translation>
    </message>
    <message>
        <source>Type</source>
        <translation>Type</translation>
    </message>
    <message>
        <source>Ads</source>
        <translation>Ads</translation>
    </message>
    <message>
        <source>OpenEtherCat</source>
        <translation>OpenEtherCat</translation>
    </message>
    <message>
        <source>Delay</source>
        <translation>Delay</translation>
    </message>
    <message>
        <source>Serial Port</source>
        <translation>Serial Port</translation>
    </message>
    <message>
        <source>TCPS</source>
        <translation>TCPS</translation>
    </message>
    <message>
        <source>UDP</source>
        <translation>UDP</translation>
    </message>
    <message>
        <source>ModBus Tcp</source>
        <translation>ModBus Tcp</translation>
    </message>
    <message>
        <source>LiTai Tcp</source>
        <translation>LiTai Tcp</translation>
    </message>
    <message>
        <source>JYUSB</source>
        <translation>JYUSB</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>Connect</translation>
    </message>
    <message>
        <source>100Hz</source>
        <translation>100Hz</translation>
    </message>
    <message>
        <source>500Hz</source>
        <translation>500Hz</translation>
    </message>
    <message>
        <source>Net Pose</source>
        <translation>Net Pose</translation>
    </message>
    <message>
        <source>Test Settings</source>
        <translation>Test Settings</translation>
    </message>
    <message>
        <source>Save Results</source>
        <translation>Save Results</translation>
    </message>
    <message>
        <source>Directory</source>
        <translation>Directory</translation>
    </message>
    <message>
        <source>Select</source>
        <translation>Select</translation>
    </message>
    <message>
        <source>Interval Mode</source>
        <translation>Interval Mode</translation>
    </message>
    <message>
        <source>Sample Interval</source>
        <translation>Sample Interval</translation>
    </message>
    <message>
        <source>s</source>
        <translation>s</translation>
    </message>
    <message>
        <source>Zero Drift Test Settings</source>
        <translation>Zero Drift Test Settings</translation>
    </message>
    <message>
        <source>Test Duration</source>
        <translation>Test Duration</translation>
    </message>
    <message>
        <source>s      </source>
        <translation>s      </translation>
    </message>
    <message>
        <source>Test Interval</source>
        <translation>Test Interval</translation>
    </message>
    <message>
        <source>Sampling Settings</source>
        <translation>Sampling Settings</translation>
    </message>
    <message>
        <source>Calibration Averaging Points</source>
        <translation>Calibration Averaging Points</translation>
    </message>
    <message>
        <source>Load Verification Averaging Points</source>
        <translation>Load Verification Averaging Points</translation>
    </message>
    <message>
        <source>Zero Drift Averaging Points</source>
        <translation>Zero Drift Averaging Points</translation>
    </message>
    <message>
        <source>No Data has been Selected, Please try again</source>
        <translation>No Data has been Selected, Please try again</translation>
    </message>
    <message>
        <source>%1 is empty</source>
        <translation>%1 is empty</translation>
    </message>
    <message>
        <source>%1 (%2) is not a number</source>
        <translation>%1 (%2) is not a number</translation>
    </message>
    <message>
        <source>row %1, column %2</source>
        <translation>row %1, column %2</translation>
    </message>
    <message>
        <source>the clipboard holds %1 lines, the matrix takes %2 rows</source>
        <translation>the clipboard holds %1 lines, the matrix takes %2 rows</translation>
    </message>
    <message>
        <source>line %1 holds %2 values, the matrix takes %3</source>
        <translation>line %1 holds %2 values, the matrix takes %3</translation>
    </message>
    <message>
        <source>line %1, value %2</source>
        <translation>line %1, value %2</translation>
    </message>
    <message>
        <source>line %1 holds more than %2 values; %3 would be dropped</source>
        <translation>line %1 holds more than %2 values; %3 would be dropped</translation>
    </message>
    <message>
        <source>the clipboard holds more than %1 rows; line %2 (%3) would be dropped</source>
        <translation>the clipboard holds more than %1 rows; line %2 (%3) would be dropped</translation>
    </message>
    <message>
        <source>the clipboard holds %1 values, the zero table takes %2</source>
        <translation>the clipboard holds %1 values, the zero table takes %2</translation>
    </message>
    <message>
        <source>value %1</source>
        <translation>value %1</translation>
    </message>
    <message>
        <source>the line holds more than the %1 values the zero table takes; %2 would be dropped</source>
        <translation>the line holds more than the %1 values the zero table takes; %2 would be dropped</translation>
    </message>
    <message>
        <source>the zero table has one row; line %1 (%2) would be dropped</source>
        <translation>the zero table has one row; line %1 (%2) would be dropped</translation>
    </message>
    <message>
        <source>no sensor has been confirmed</source>
        <translation>no sensor has been confirmed</translation>
    </message>
    <message>
        <source>the sensor takes a matrix of %1 rows and %2 columns, the table holds %3 rows and %4 columns</source>
        <translation>the sensor takes a matrix of %1 rows and %2 columns, the table holds %3 rows and %4 columns</translation>
    </message>
    <message>
        <source>this sensor series has no decoupling matrix to write</source>
        <translation>this sensor series has no decoupling matrix to write</translation>
    </message>
    <message>
        <source>%1 holds %2, which is outside the range the sensor can store</source>
        <translation>%1 holds %2, which is outside the range the sensor can store</translation>
    </message>
    <message>
        <source>the sensor takes %1 zero values, the table holds %2</source>
        <translation>the sensor takes %1 zero values, the table holds %2</translation>
    </message>
    <message>
        <source>this sensor series has no zero values to write</source>
        <translation>this sensor series has no zero values to write</translation>
    </message>
    <message>
        <source>The sensor is not connected, nothing was sent. Please connect it first.</source>
        <translation>The sensor is not connected, nothing was sent. Please connect it first.</translation>
    </message>
    <message>
        <source>The sensor has not answered the previous request of this kind yet; please wait for it.</source>
        <translation>The sensor has not answered the previous request of this kind yet; please wait for it.</translation>
    </message>
    <message>
        <source>column %1</source>
        <translation>column %1</translation>
    </message>
    <message>
        <source>columns %1</source>
        <translation>columns %1</translation>
    </message>
    <message>
        <source>The matrix was not written: %1. Nothing was sent.</source>
        <translation>The matrix was not written: %1. Nothing was sent.</translation>
    </message>
    <message>
        <source>The decoupling matrix has been written to the sensor: all %1 columns.</source>
        <translation>The decoupling matrix has been written to the sensor: all %1 columns.</translation>
    </message>
    <message>
        <source>the link gave no reason</source>
        <translation>the link gave no reason</translation>
    </message>
    <message>
        <source>The matrix was not written: %1.
No column was sent; the sensor keeps its earlier matrix.</source>
        <translation>The matrix was not written: %1.
No column was sent; the sensor keeps its earlier matrix.</translation>
    </message>
    <message>
        <source>none</source>
        <translation>none</translation>
    </message>
    <message>
        <source>The matrix was not written completely: %1 failed.
Written: %2.
Not written: %3; the sensor keeps its earlier values there.
Reason: %4.</source>
        <translation>The matrix was not written completely: %1 failed.
Written: %2.
Not written: %3; the sensor keeps its earlier values there.
Reason: %4.</translation>
    </message>
    <message>
        <source>The matrix write failed: %1.
Which columns reached the sensor is not known; read the matrix back before using the sensor.</source>
        <translation>The matrix write failed: %1.
Which columns reached the sensor is not known; read the matrix back before using the sensor.</translation>
    </message>
    <message>
        <source>The table keeps the values.</source>
        <translation>The table keeps the values.</translation>
    </message>
    <message>
        <source>the sensor gave no valid answer</source>
        <translation>the sensor gave no valid answer</translation>
    </message>
    <message>
        <source>The decoupling matrix could not be read from the sensor: %1. The table is unchanged.</source>
        <translation>The decoupling matrix could not be read from the sensor: %1. The table is unchanged.</translation>
    </message>
    <message>
        <source>The zero values were not written: %1. Nothing was sent.</source>
        <translation>The zero values were not written: %1. Nothing was sent.</translation>
    </message>
    <message>
        <source>The zero values have been written to the sensor.</source>
        <translation>The zero values have been written to the sensor.</translation>
    </message>
    <message>
        <source>The zero values were not written: %1.
The table keeps the values.</source>
        <translation>The zero values were not written: %1.
The table keeps the values.</translation>
    </message>
    <message>
        <source>the answer holds %1 values</source>
        <translation>the answer holds %1 values</translation>
    </message>
    <message>
        <source>The zero values could not be read from the sensor: %1. The table is unchanged.</source>
        <translation>The zero values could not be read from the sensor: %1. The table is unchanged.</translation>
    </message>
    <message>
        <source>The matrix was not copied: %1.</source>
        <translation>The matrix was not copied: %1.</translation>
    </message>
    <message>
        <source>Nothing was pasted: %1.</source>
        <translation>Nothing was pasted: %1.</translation>
    </message>
    <message>
        <source>The matrix was not saved: %1.</source>
        <translation>The matrix was not saved: %1.</translation>
    </message>
    <message>
        <source>The matrix was not saved: the folder %1 cannot be created.</source>
        <translation>The matrix was not saved: the folder %1 cannot be created.</translation>
    </message>
    <message>
        <source>The matrix was not saved to %1: %2.</source>
        <translation>The matrix was not saved to %1: %2.</translation>
    </message>
    <message>
        <source>The matrix has been saved to %1.</source>
        <translation>The matrix has been saved to %1.</translation>
    </message>
    <message>
        <source>The zero values were not copied: %1.</source>
        <translation>The zero values were not copied: %1.</translation>
    </message>
    <message>
        <source>Clipboard format error! Please try again</source>
        <translation>Clipboard format error! Please try again</translation>
    </message>
    <message>
        <source>Nothing was pasted: the zero table takes two or more values.</source>
        <translation>Nothing was pasted: the zero table takes two or more values.</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>Prompt</source>
        <translation>Prompt</translation>
    </message>
    <message>
        <source>No sensor has been confirmed.</source>
        <translation>No sensor has been confirmed.</translation>
    </message>
    <message>
        <source>DisConnect</source>
        <translation>DisConnect</translation>
    </message>
    <message>
        <source>ExitListen</source>
        <translation>ExitListen</translation>
    </message>
    <message>
        <source>The measurement controller is not available.</source>
        <translation>The measurement controller is not available.</translation>
    </message>
    <message>
        <source>The connection could not be started.</source>
        <translation>The connection could not be started.</translation>
    </message>
    <message>
        <source>Cannot listen on port %1: %2</source>
        <translation>Cannot listen on port %1: %2</translation>
    </message>
</context>
<context>
    <name>SystemLogForm</name>
    <message>
        <source>SystemLogForm</source>
        <translation>SystemLogForm</translation>
    </message>
</context>
</TS>
