<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>MainWindow</name>
    <message>
        <source>Quellmark</source>
        <translation>Quellmark</translation>
    </message>
    <message>
        <source>Nav</source>
        <translation>导航</translation>
    </message>
    <message>
        <source>Setting</source>
        <translation>设置</translation>
    </message>
    <message>
        <source>Base Proto</source>
        <translation>基础协议</translation>
    </message>
    <message>
        <source>Bias</source>
        <translation>软件清零</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>暂停</translation>
    </message>
    <message>
        <source>Recover</source>
        <translation>恢复</translation>
    </message>
    <message>
        <source>Start Save</source>
        <translation>开始保存</translation>
    </message>
    <message>
        <source>Stop Save</source>
        <translation>停止保存</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>复制</translation>
    </message>
    <message>
        <source>About</source>
        <translation>关于</translation>
    </message>
</context>
<context>
    <name>About</name>
    <message>
        <source>About</source>
        <translation>关于</translation>
    </message>
    <message>
        <source>version: </source>
        <translation>版本: </translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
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
</context>
</TS>
