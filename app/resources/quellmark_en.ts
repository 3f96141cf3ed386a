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
        <translation>连接中</translation>
    </message>
    <message>
        <source>Listen</source>
        <translation>等待连接</translation>
    </message>
    <message>
        <source>SettingForm</source>
        <translation>配置图表</translation>
    </message>
    <message>
        <source>传感器设置</source>
        <translation>传感器设置</translation>
    </message>
</context>
</TS>
