<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>MainWindow</name>
    <message>
        <source>Quellmark</source>
        <translation>Quellmark</translation>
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
        <translation>Sensor Setting</translation>
    </message>
</context>
</TS>
