<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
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
    <message>
        <source>2.1.1.84</source>
        <translation>2.1.1.84</translation>
    </message>
    <message>
        <source>Copyright (C) </source>
        <translation>版权所有 (C) </translation>
    </message>
    <message>
        <source>Orvo</source>
        <translation>Orvo</translation>
    </message>
    <message>
        <source>All rights reserved.</source>
        <translation>保留所有权利。</translation>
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
    <message>
        <source>Real time save control</source>
        <translation>实时保存控制</translation>
    </message>
    <message>
        <source>Copy Value</source>
        <translation>复制数值</translation>
    </message>
    <message>
        <source>Change to Base Protocol</source>
        <translation>切换到基础协议</translation>
    </message>
    <message>
        <source>Set Software Bias</source>
        <translation>软件清零</translation>
    </message>
    <message>
        <source>Pause Read</source>
        <translation>暂停读取</translation>
    </message>
    <message>
        <source>Recover Read</source>
        <translation>恢复读取</translation>
    </message>
    <message>
        <source>This link cannot change the base protocol</source>
        <translation>此连接无法切换基础协议</translation>
    </message>
    <message>
        <source>Base protocol change not confirmed by the sensor</source>
        <translation>传感器未确认基础协议切换</translation>
    </message>
    <message>
        <source>Real-time recording to %1 did not end whole: %2</source>
        <translation>实时记录到 %1 未完整结束：%2</translation>
    </message>
    <message>
        <source>The real-time file could not be created in %1: %2</source>
        <translation>无法在 %1 中创建实时文件：%2</translation>
    </message>
    <message>
        <source>The real-time file %1 could not be created: %2</source>
        <translation>无法创建实时文件 %1：%2</translation>
    </message>
    <message>
        <source>Real-time recording to %1 failed: %2. The file keeps the lines written before.</source>
        <translation>实时记录到 %1 失败：%2。文件保留之前已写入的行。</translation>
    </message>
    <message>
        <source>New connection: real-time recording goes on in %1</source>
        <translation>新连接：实时记录继续写入 %1</translation>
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
        <translation>设置</translation>
    </message>
    <message>
        <source>Sensor Configuration</source>
        <translation>传感器配置</translation>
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
        <translation>确认</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>状态</translation>
    </message>
    <message>
        <source> Connection Info</source>
        <translation> 连接信息</translation>
    </message>
    <message>
        <source>Serial Port Settings</source>
        <translation>串口设置</translation>
    </message>
    <message>
        <source>COM Port </source>
        <translation>串口号 </translation>
    </message>
    <message>
        <source>Baud Rate</source>
        <translation>波特率</translation>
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
        <translation>校验位</translation>
    </message>
    <message>
        <source>None</source>
        <translation>无</translation>
    </message>
    <message>
        <source>Even</source>
        <translation>偶校验</translation>
    </message>
    <message>
        <source>Odd</source>
        <translation>奇校验</translation>
    </message>
    <message>
        <source>Space(=0)</source>
        <translation>空格(=0)</translation>
    </message>
    <message>
        <source>Mark(=1)</source>
        <translation>标记(=1)</translation>
    </message>
    <message>
        <source>Data Bits</source>
        <translation>数据位</translation>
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
        <translation>停止位</translation>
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
        <translation>设备类型</translation>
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
        <translation>仲裁波特率</translation>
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
        <translation>数据波特率</translation>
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
        <translation>发送ID</translation>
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
        <translation>接收ID</translation>
    </message>
    <message>
        <source>18000015</source>
        <translation>18000015</translation>
    </message>
    <message>
        <source>Network Settings</source>
        <translation>网络设置</translation>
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
        <translation>端口</translation>
    </message>
    <message>
        <source>4001</source>
        <translation>4001</translation>
    </message>
    <message>
        <source>Local IP</source>
        <translation>本机IP</translation>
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
        <translation>类型</translation>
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
        <translation>延时</translation>
    </message>
    <message>
        <source>Serial Port</source>
        <translation>串口</translation>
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
        <translation>连接</translation>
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
        <translation>网络位姿</translation>
    </message>
    <message>
        <source>Test Settings</source>
        <translation>测试设置</translation>
    </message>
    <message>
        <source>Save Results</source>
        <translation>保存结果</translation>
    </message>
    <message>
        <source>Directory</source>
        <translation>目录</translation>
    </message>
    <message>
        <source>Select</source>
        <translation>选择</translation>
    </message>
    <message>
        <source>Interval Mode</source>
        <translation>间隔模式</translation>
    </message>
    <message>
        <source>Sample Interval</source>
        <translation>采样间隔</translation>
    </message>
    <message>
        <source>s</source>
        <translation>秒</translation>
    </message>
    <message>
        <source>Zero Drift Test Settings</source>
        <translation>零漂测试设置</translation>
    </message>
    <message>
        <source>Test Duration</source>
        <translation>测试时长</translation>
    </message>
    <message>
        <source>s      </source>
        <translation>秒      </translation>
    </message>
    <message>
        <source>Test Interval</source>
        <translation>测试间隔</translation>
    </message>
    <message>
        <source>Sampling Settings</source>
        <translation>采样设置</translation>
    </message>
    <message>
        <source>Calibration Averaging Points</source>
        <translation>标定平均点数</translation>
    </message>
    <message>
        <source>Load Verification Averaging Points</source>
        <translation>加载验证平均点数</translation>
    </message>
    <message>
        <source>Zero Drift Averaging Points</source>
        <translation>零漂平均点数</translation>
    </message>
    <message>
        <source>No Data has been Selected, Please try again</source>
        <translation>未选择任何数据，请重试</translation>
    </message>
    <message>
        <source>%1 is empty</source>
        <translation>%1 为空</translation>
    </message>
    <message>
        <source>%1 (%2) is not a number</source>
        <translation>%1（%2）不是数字</translation>
    </message>
    <message>
        <source>row %1, column %2</source>
        <translation>第 %1 行第 %2 列</translation>
    </message>
    <message>
        <source>the clipboard holds %1 lines, the matrix takes %2 rows</source>
        <translation>剪贴板有 %1 行，矩阵需要 %2 行</translation>
    </message>
    <message>
        <source>line %1 holds %2 values, the matrix takes %3</source>
        <translation>第 %1 行有 %2 个值，矩阵需要 %3 个</translation>
    </message>
    <message>
        <source>line %1, value %2</source>
        <translation>第 %1 行第 %2 个值</translation>
    </message>
    <message>
        <source>line %1 holds more than %2 values; %3 would be dropped</source>
        <translation>第 %1 行多于 %2 个值；%3 将被丢弃</translation>
    </message>
    <message>
        <source>the clipboard holds more than %1 rows; line %2 (%3) would be dropped</source>
        <translation>剪贴板多于 %1 行；第 %2 行（%3）将被丢弃</translation>
    </message>
    <message>
        <source>the clipboard holds %1 values, the zero table takes %2</source>
        <translation>剪贴板有 %1 个值，零点表需要 %2 个</translation>
    </message>
    <message>
        <source>value %1</source>
        <translation>第 %1 个值</translation>
    </message>
    <message>
        <source>the line holds more than the %1 values the zero table takes; %2 would be dropped</source>
        <translation>该行多于零点表所需的 %1 个值；%2 将被丢弃</translation>
    </message>
    <message>
        <source>the zero table has one row; line %1 (%2) would be dropped</source>
        <translation>零点表只有一行；第 %1 行（%2）将被丢弃</translation>
    </message>
    <message>
        <source>no sensor has been confirmed</source>
        <translation>尚未确认传感器</translation>
    </message>
    <message>
        <source>the sensor takes a matrix of %1 rows and %2 columns, the table holds %3 rows and %4 columns</source>
        <translation>传感器需要 %1 行 %2 列的矩阵，表格为 %3 行 %4 列</translation>
    </message>
    <message>
        <source>this sensor series has no decoupling matrix to write</source>
        <translation>此传感器系列没有可写入的解耦矩阵</translation>
    </message>
    <message>
        <source>%1 holds %2, which is outside the range the sensor can store</source>
        <translation>%1 为 %2，超出传感器可存储的范围</translation>
    </message>
    <message>
        <source>the sensor takes %1 zero values, the table holds %2</source>
        <translation>传感器需要 %1 个零点值，表格有 %2 个</translation>
    </message>
    <message>
        <source>this sensor series has no zero values to write</source>
        <translation>此传感器系列没有可写入的零点值</translation>
    </message>
    <message>
        <source>The sensor is not connected, nothing was sent. Please connect it first.</source>
        <translation>传感器未连接，未发送任何数据。请先连接传感器。</translation>
    </message>
    <message>
        <source>The sensor has not answered the previous request of this kind yet; please wait for it.</source>
        <translation>传感器尚未应答上一次同类请求，请稍候。</translation>
    </message>
    <message>
        <source>column %1</source>
        <translation>第 %1 列</translation>
    </message>
    <message>
        <source>columns %1</source>
        <translation>第 %1 列</translation>
    </message>
    <message>
        <source>The matrix was not written: %1. Nothing was sent.</source>
        <translation>矩阵未写入：%1。未发送任何数据。</translation>
    </message>
    <message>
        <source>The decoupling matrix has been written to the sensor: all %1 columns.</source>
        <translation>解耦矩阵已写入传感器：全部 %1 列。</translation>
    </message>
    <message>
        <source>the link gave no reason</source>
        <translation>连接未给出原因</translation>
    </message>
    <message>
        <source>The matrix was not written: %1.
No column was sent; the sensor keeps its earlier matrix.</source>
        <translation>矩阵未写入：%1。
未发送任何列；传感器保留原来的矩阵。</translation>
    </message>
    <message>
        <source>none</source>
        <translation>无</translation>
    </message>
    <message>
        <source>The matrix was not written completely: %1 failed.
Written: %2.
Not written: %3; the sensor keeps its earlier values there.
Reason: %4.</source>
        <translation>矩阵未完整写入：%1 失败。
已写入：%2。
未写入：%3；传感器在这些位置保留原来的值。
原因：%4。</translation>
    </message>
    <message>
        <source>The matrix write failed: %1.
Which columns reached the sensor is not known; read the matrix back before using the sensor.</source>
        <translation>矩阵写入失败：%1。
不清楚哪些列已到达传感器；使用传感器前请读回矩阵。</translation>
    </message>
    <message>
        <source>The table keeps the values.</source>
        <translation>表格保留这些值。</translation>
    </message>
    <message>
        <source>the sensor gave no valid answer</source>
        <translation>传感器没有给出有效应答</translation>
    </message>
    <message>
        <source>The decoupling matrix could not be read from the sensor: %1. The table is unchanged.</source>
        <translation>无法从传感器读取解耦矩阵：%1。表格未改变。</translation>
    </message>
    <message>
        <source>The zero values were not written: %1. Nothing was sent.</source>
        <translation>零点值未写入：%1。未发送任何数据。</translation>
    </message>
    <message>
        <source>The zero values have been written to the sensor.</source>
        <translation>零点值已写入传感器。</translation>
    </message>
    <message>
        <source>The zero values were not written: %1.
The table keeps the values.</source>
        <translation>零点值未写入：%1。
表格保留这些值。</translation>
    </message>
    <message>
        <source>the answer holds %1 values</source>
        <translation>应答包含 %1 个值</translation>
    </message>
    <message>
        <source>The zero values could not be read from the sensor: %1. The table is unchanged.</source>
        <translation>无法从传感器读取零点值：%1。表格未改变。</translation>
    </message>
    <message>
        <source>The matrix was not copied: %1.</source>
        <translation>矩阵未复制：%1。</translation>
    </message>
    <message>
        <source>Nothing was pasted: %1.</source>
        <translation>未粘贴任何内容：%1。</translation>
    </message>
    <message>
        <source>The matrix was not saved: %1.</source>
        <translation>矩阵未保存：%1。</translation>
    </message>
    <message>
        <source>The matrix was not saved: the folder %1 cannot be created.</source>
        <translation>矩阵未保存：无法创建文件夹 %1。</translation>
    </message>
    <message>
        <source>The matrix was not saved to %1: %2.</source>
        <translation>矩阵未保存到 %1：%2。</translation>
    </message>
    <message>
        <source>The matrix has been saved to %1.</source>
        <translation>矩阵已保存到 %1。</translation>
    </message>
    <message>
        <source>The zero values were not copied: %1.</source>
        <translation>零点值未复制：%1。</translation>
    </message>
    <message>
        <source>Clipboard format error! Please try again</source>
        <translation>剪贴板格式错误！请重试</translation>
    </message>
    <message>
        <source>Nothing was pasted: the zero table takes two or more values.</source>
        <translation>未粘贴任何内容：零点表需要两个或更多值。</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>Prompt</source>
        <translation>提示</translation>
    </message>
    <message>
        <source>No sensor has been confirmed.</source>
        <translation>尚未确认传感器。</translation>
    </message>
    <message>
        <source>DisConnect</source>
        <translation>断开连接</translation>
    </message>
    <message>
        <source>ExitListen</source>
        <translation>停止监听</translation>
    </message>
    <message>
        <source>The measurement controller is not available.</source>
        <translation>测量控制器不可用。</translation>
    </message>
    <message>
        <source>The connection could not be started.</source>
        <translation>无法启动连接。</translation>
    </message>
    <message>
        <source>Cannot listen on port %1: %2</source>
        <translation>无法在端口 %1 上监听：%2</translation>
    </message>
</context>
<context>
    <name>SystemLogForm</name>
    <message>
        <source>SystemLogForm</source>
        <translation>系统日志</translation>
    </message>
</context>
</TS>
