<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>ByteLink</name>
    <message>
        <source>connection to %1 lost: %2</source>
        <translation>与 %1 的连接已断开：%2</translation>
    </message>
    <message>
        <source>connection closed by %1</source>
        <translation>连接被 %1 关闭</translation>
    </message>
    <message>
        <source>serial device %1 went away</source>
        <translation>串口设备 %1 已移除</translation>
    </message>
    <message>
        <source>connection refused by %1</source>
        <translation>连接被 %1 拒绝</translation>
    </message>
    <message>
        <source>no answer from %1 within %2 s</source>
        <translation>%1 在 %2 秒内无应答</translation>
    </message>
    <message>
        <source>host %1 not found</source>
        <translation>找不到主机 %1</translation>
    </message>
    <message>
        <source>cannot connect to %1: %2</source>
        <translation>无法连接到 %1：%2</translation>
    </message>
    <message>
        <source>no datagram from %1 for %2 s</source>
        <translation>%2 秒内未收到来自 %1 的数据报</translation>
    </message>
</context>
<context>
    <name>ByteStreamCommunicate</name>
    <message>
        <source>no sensor has been chosen</source>
        <translation>尚未选择传感器</translation>
    </message>
    <message>
        <source>not connected</source>
        <translation>未连接</translation>
    </message>
    <message>
        <source>the switch command was not sent within %1 s</source>
        <translation>切换命令未在 %1 秒内发出</translation>
    </message>
    <message>
        <source>the sensor did not stop streaming, so its %1 cannot be read</source>
        <translation>传感器未停止数据流，无法读取其%1</translation>
    </message>
    <message>
        <source>zero values</source>
        <translation>零点值</translation>
    </message>
    <message>
        <source>no zero values to write</source>
        <translation>没有要写入的零点值</translation>
    </message>
    <message>
        <source>the zero values were not sent within %1 s</source>
        <translation>零点值未在 %1 秒内发出</translation>
    </message>
    <message>
        <source>matrix</source>
        <translation>矩阵</translation>
    </message>
    <message>
        <source>no matrix to write</source>
        <translation>没有要写入的矩阵</translation>
    </message>
    <message>
        <source>this link cannot change the sensor&apos;s base protocol</source>
        <translation>此连接无法更改传感器的基础协议</translation>
    </message>
    <message>
        <source>this link cannot set the sensor&apos;s bias</source>
        <translation>此连接无法设置传感器清零</translation>
    </message>
    <message>
        <source>the bias command was not sent within %1 s</source>
        <translation>清零命令未在 %1 秒内发出</translation>
    </message>
    <message>
        <source>this link cannot pass raw commands to the sensor</source>
        <translation>此连接无法向传感器传递原始命令</translation>
    </message>
    <message>
        <source>this link cannot upgrade the sensor&apos;s firmware</source>
        <translation>此连接无法升级传感器固件</translation>
    </message>
    <message>
        <source>no data from %1 for %2 s</source>
        <translation>%2 秒内未收到来自 %1 的数据</translation>
    </message>
</context>
<context>
    <name>CanLink</name>
    <message>
        <source>failed to open the adapter, device_type=%1, device_index=%2</source>
        <translation>打开设备失败, device_type=%1, device_index=%2</translation>
    </message>
    <message>
        <source>failed to initialise the channel</source>
        <translation>初始化通道失败</translation>
    </message>
    <message>
        <source>failed to start CAN</source>
        <translation>启动CAN失败</translation>
    </message>
</context>
<context>
    <name>Communicate</name>
    <message>
        <source>the connection could not be made</source>
        <translation>无法建立连接</translation>
    </message>
</context>
<context>
    <name>EtherCatCommunicate</name>
    <message>
        <source>bias not set: not connected</source>
        <translation>未设置偏置：未连接</translation>
    </message>
    <message>
        <source>bias not set: the process-data cycle has ended; connect again</source>
        <translation>未设置偏置：过程数据周期已结束，请重新连接</translation>
    </message>
    <message>
        <source>the EtherCAT slave on %1 stopped answering</source>
        <translation>%1 上的 EtherCAT 从站停止应答</translation>
    </message>
    <message>
        <source>the cycle ran late</source>
        <translation>周期运行延迟</translation>
    </message>
    <message>
        <source>the slave did not answer in time</source>
        <translation>从站未及时应答</translation>
    </message>
    <message>
        <source>the device&apos;s counter jumped ahead between two exchanges</source>
        <translation>设备计数器在两次交换之间跳过了采样</translation>
    </message>
    <message>
        <source>the store did not keep up</source>
        <translation>数据存储跟不上</translation>
    </message>
    <message>
        <source>%1 samples were lost (%2 since connecting): %3</source>
        <translation>丢失了 %1 个采样（连接以来共 %2 个）：%3</translation>
    </message>
</context>
<context>
    <name>LiTaiTcpCommunicate</name>
    <message>
        <source>amplifier %1: %2</source>
        <translation>放大器 %1：%2</translation>
    </message>
    <message>
        <source>the amplifier link has no zero values</source>
        <translation>放大器连接没有零点值</translation>
    </message>
    <message>
        <source>the amplifier link has no matrix</source>
        <translation>放大器连接没有矩阵</translation>
    </message>
    <message>
        <source>amplifier %1: no data frame for %2 s</source>
        <translation>放大器 %1：%2 秒内未收到数据帧</translation>
    </message>
</context>
<context>
    <name>MeasureController</name>
    <message>
        <source>%1 bytes of the sensor&apos;s data were lost (%2 since the program started): they arrived faster than they could be processed</source>
        <translation>传感器数据丢失了 %1 字节（程序启动以来共 %2 字节）：数据到达速度超过了处理速度</translation>
    </message>
    <message>
        <source>%1 frames in the sensor&apos;s data were dropped because the stream did not confirm them (%2 since the program started): noise on the line, or frames out of step with the stream</source>
        <translation>传感器数据中有 %1 帧因未被数据流确认而被丢弃（程序启动以来共 %2 帧）：线路上有噪声，或帧与数据流的节奏不一致</translation>
    </message>
</context>
<context>
    <name>ModbusTcpCommunicate</name>
    <message>
        <source>reading its CrcFrame12 stream</source>
        <translation>读取其 CrcFrame12 数据流</translation>
    </message>
    <message>
        <source>polling CrcFrame12 frames from its registers</source>
        <translation>从寄存器轮询 CrcFrame12 帧</translation>
    </message>
    <message>
        <source>polling six registers</source>
        <translation>轮询六个寄存器</translation>
    </message>
    <message>
        <source>passing its 36-byte frames through (base protocol)</source>
        <translation>直接传递其 36 字节帧（基础协议）</translation>
    </message>
    <message>
        <source>cannot bind to %1: %2</source>
        <translation>无法绑定到 %1：%2</translation>
    </message>
    <message>
        <source>Modbus sensor at %1 (platform type %2): %3</source>
        <translation>%1 处的 Modbus 传感器（平台类型 %2）：%3</translation>
    </message>
    <message>
        <source>Modbus sensor at %1: %2; %3</source>
        <translation>%1 处的 Modbus 传感器：%2；%3</translation>
    </message>
    <message>
        <source>Modbus sensor at %1: %2 (read failures so far: %3)</source>
        <translation>%1 处的 Modbus 传感器：%2（到目前为止读取失败 %3 次）</translation>
    </message>
    <message>
        <source>no reply to the Modbus poll within %1 s</source>
        <translation>Modbus 轮询在 %1 秒内无应答</translation>
    </message>
    <message>
        <source>not connected</source>
        <translation>未连接</translation>
    </message>
    <message>
        <source>the bias command was not sent within %1 s</source>
        <translation>清零命令未在 %1 秒内发出</translation>
    </message>
    <message>
        <source>platform type %1 has no %2 over Modbus TCP</source>
        <translation>平台类型 %1 无法通过 Modbus TCP 提供%2</translation>
    </message>
    <message>
        <source>zero values</source>
        <translation>零点值</translation>
    </message>
    <message>
        <source>matrix</source>
        <translation>矩阵</translation>
    </message>
    <message>
        <source>Modbus sensor at %1: read failures so far: %2 (the last: %3)</source>
        <translation>%1 处的 Modbus 传感器：到目前为止读取失败 %2 次（最近一次：%3）</translation>
    </message>
    <message>
        <source>Modbus sensor at %1: a reply came after its poll&apos;s window of %2 s and was dropped (counted from now on)</source>
        <translation>%1 处的 Modbus 传感器：一个应答在其轮询的 %2 秒时限之后到达，已丢弃（从现在起计数）</translation>
    </message>
    <message>
        <source>Modbus sensor at %1: late replies dropped so far: %2</source>
        <translation>%1 处的 Modbus 传感器：到目前为止已丢弃迟到的应答 %2 个</translation>
    </message>
    <message>
        <source>Modbus sensor at %1: no data for %2 s</source>
        <translation>%1 处的 Modbus 传感器：%2 秒内没有数据</translation>
    </message>
    <message>
        <source>Modbus sensor at %1: no reply to %2 polls in %3 s</source>
        <translation>%1 处的 Modbus 传感器：%3 秒内 %2 次轮询均无应答</translation>
    </message>
    <message>
        <source>Modbus sensor at %1: no sample for %2 s; %3 polls refused, the last: %4</source>
        <translation>%1 处的 Modbus 传感器：%2 秒内没有采样；%3 次轮询被拒绝，最近一次：%4</translation>
    </message>
    <message>
        <source>Modbus sensor at %1: the device answers every poll with transaction id %2, not the poll&apos;s own; late replies cannot be told apart on this device, so each reply is taken for the poll it follows</source>
        <translation>%1 处的 Modbus 传感器：该设备对每次轮询都以事务标识 %2 应答，而不是轮询自身的标识；在此设备上无法分辨迟到的应答，因此每个应答都归于它之前的那次轮询</translation>
    </message>
    <message>
        <source>within the Modbus poll&apos;s window of %1 s only earlier polls&apos; replies came, after their own window</source>
        <translation>在 Modbus 轮询的 %1 秒时限内只收到先前轮询的应答，且已超出其各自的时限</translation>
    </message>
    <message>
        <source>Modbus sensor at %1: no sample for %2 s; %3 polls got only replies that came after their poll&apos;s window of %4 s, dropped</source>
        <translation>%1 处的 Modbus 传感器：%2 秒内没有采样；%3 次轮询只收到超出其轮询 %4 秒时限后才到达的应答，已丢弃</translation>
    </message>
    <message>
        <source>Modbus sensor at %1: a reply came again, byte for byte, and was skipped (counted from now on)</source>
        <translation>%1 处的 Modbus 传感器：一个应答再次到达（逐字节相同），已跳过（从现在起计数）</translation>
    </message>
    <message>
        <source>Modbus sensor at %1: repeated replies skipped so far: %2</source>
        <translation>%1 处的 Modbus 传感器：到目前为止已跳过重复的应答 %2 个</translation>
    </message>
    <message>
        <source>Modbus sensor at %1: the device answers with the poll&apos;s own transaction id again; late replies are told apart from now on</source>
        <translation>%1 处的 Modbus 传感器：该设备又以轮询自身的事务标识应答；从现在起可以分辨迟到的应答</translation>
    </message>
    <message>
        <source>; late: %1</source>
        <translation>；迟到：%1</translation>
    </message>
    <message>
        <source>within the Modbus poll&apos;s window of %1 s only replies came that had come before (repeated: %2%3; the poll asked %4)</source>
        <translation>在 Modbus 轮询的 %1 秒时限内只收到先前已到达过的应答（重复：%2%3；轮询的标识为 %4）</translation>
    </message>
    <message>
        <source>%1 (%2; the poll asked %3)</source>
        <translation>%1（%2；轮询的标识为 %3）</translation>
    </message>
    <message>
        <source>Modbus sensor at %1: no sample for %2 s; %3 polls got only replies that had come before, skipped</source>
        <translation>%1 处的 Modbus 传感器：%2 秒内没有采样；%3 次轮询只收到先前已到达过的应答，已跳过</translation>
    </message>
    <message>
        <source>Modbus sensor at %1: no sample for %2 s; %3 polls got only replies that had come before or that came after their poll&apos;s window of %4 s, dropped</source>
        <translation>%1 处的 Modbus 传感器：%2 秒内没有采样；%3 次轮询只收到先前已到达过的应答或超出其轮询 %4 秒时限后才到达的应答，已丢弃</translation>
    </message>
</context>
<context>
    <name>SensorExchange</name>
    <message>
        <source>no %1 reply within %2 s</source>
        <translation>%2 秒内没有%1应答</translation>
    </message>
    <message>
        <source>the %1 reply did not end within %2 s</source>
        <translation>%1应答未在 %2 秒内结束</translation>
    </message>
    <message>
        <source>the %1 reply has the wrong length</source>
        <translation>%1应答的长度错误</translation>
    </message>
    <message>
        <source>the %1 reply failed its checksum</source>
        <translation>%1应答校验失败</translation>
    </message>
    <message>
        <source>the %1 reply carried row %2</source>
        <translation>%1应答带回的是第 %2 行</translation>
    </message>
    <message>
        <source>zero-value</source>
        <translation>零点值</translation>
    </message>
    <message>
        <source>the zero-value reply does not suit this sensor</source>
        <translation>零点值应答与此传感器不符</translation>
    </message>
    <message>
        <source>matrix column %1</source>
        <translation>矩阵第 %1 列</translation>
    </message>
    <message>
        <source>the request for %1 was not sent within %2 s</source>
        <translation>%1的请求未在 %2 秒内发出</translation>
    </message>
    <message>
        <source>the %1 reply does not suit this sensor</source>
        <translation>%1应答与此传感器不符</translation>
    </message>
    <message>
        <source>row %1 holds %2</source>
        <translation>第 %1 行为 %2</translation>
    </message>
    <message>
        <source>the sensor takes no column of %1 values</source>
        <translation>传感器不接受 %1 个值的列</translation>
    </message>
    <message>
        <source>matrix column %1 cannot be written: %2; nothing was sent</source>
        <translation>矩阵第 %1 列无法写入：%2；未发送任何数据</translation>
    </message>
    <message>
        <source>matrix column %1 was not sent within %2 s</source>
        <translation>矩阵第 %1 列未在 %2 秒内发出</translation>
    </message>
    <message>
        <source>%1 zero values given for a sensor of %2 channels</source>
        <translation>给出了 %1 个零点值，传感器有 %2 个通道</translation>
    </message>
    <message>
        <source>channel %1 holds %2</source>
        <translation>通道 %1 为 %2</translation>
    </message>
    <message>
        <source>the sensor takes no zero values</source>
        <translation>传感器不接受零点值</translation>
    </message>
    <message>
        <source>the zero values cannot be written: %1; nothing was sent</source>
        <translation>零点值无法写入：%1；未发送任何数据</translation>
    </message>
    <message>
        <source>no reply to the system-information request within %1 s</source>
        <translation>系统信息请求在 %1 秒内无应答</translation>
    </message>
    <message>
        <source>the reply to the system-information request is not valid (%1 bytes: %2)</source>
        <translation>系统信息请求的应答无效（%1 字节：%2）</translation>
    </message>
    <message>
        <source>the raw command is empty</source>
        <translation>原始命令为空</translation>
    </message>
    <message>
        <source>no reply to the raw command within %1 s</source>
        <translation>原始命令在 %1 秒内无应答</translation>
    </message>
    <message>
        <source>the sensor refused the raw command (reply: %1)</source>
        <translation>传感器拒绝了原始命令（应答：%1）</translation>
    </message>
    <message>
        <source>no firmware image was handed over</source>
        <translation>未提供固件映像</translation>
    </message>
    <message>
        <source>the sensor did not enter its loader</source>
        <translation>传感器未进入引导程序</translation>
    </message>
    <message>
        <source>the sensor did not acknowledge the upgrade header</source>
        <translation>传感器未确认升级文件头</translation>
    </message>
    <message>
        <source>the sensor did not acknowledge the first image packet</source>
        <translation>传感器未确认第一个映像数据包</translation>
    </message>
    <message>
        <source>the upgrade was cancelled; the sensor did not confirm its end</source>
        <translation>升级已取消；传感器未确认结束</translation>
    </message>
    <message>
        <source>the sensor did not confirm the end of the upgrade</source>
        <translation>传感器未确认升级结束</translation>
    </message>
    <message>
        <source>matrix column %1 was not sent: %2</source>
        <translation>矩阵第 %1 列未发送：%2</translation>
    </message>
    <message>
        <source>the link was lost right after the last matrix column had been sent: %1</source>
        <translation>最后一列矩阵刚发送完，连接即断开：%1</translation>
    </message>
    <message>
        <source>the link was lost after %1 of %2 image bytes: %3</source>
        <translation>已发送 %2 字节固件中的 %1 字节后连接断开：%3</translation>
    </message>
</context>
<context>
    <name>SerialPortCommunicate</name>
    <message>
        <source>serial port %1 does not exist</source>
        <translation>串口 %1 不存在</translation>
    </message>
    <message>
        <source>serial port %1 is busy or may not be opened</source>
        <translation>串口 %1 被占用或无权打开</translation>
    </message>
    <message>
        <source>serial port %1 is already open</source>
        <translation>串口 %1 已经打开</translation>
    </message>
    <message>
        <source>serial port %1 cannot be opened: %2</source>
        <translation>串口 %1 无法打开：%2</translation>
    </message>
    <message>
        <source>serial port %1: %2</source>
        <translation>串口 %1：%2</translation>
    </message>
    <message>
        <source>a sensor of platform type %1 keeps no zero values to read</source>
        <translation>平台类型 %1 的传感器没有可读取的零点值</translation>
    </message>
    <message>
        <source>a sensor of platform type %1 keeps no matrix to read</source>
        <translation>平台类型 %1 的传感器没有可读取的矩阵</translation>
    </message>
    <message>
        <source>the sensor did not answer the base-protocol change</source>
        <translation>传感器未应答基础协议切换</translation>
    </message>
    <message>
        <source>the sensor refused the base-protocol change</source>
        <translation>传感器拒绝了基础协议切换</translation>
    </message>
    <message>
        <source>not connected</source>
        <translation>未连接</translation>
    </message>
</context>
<context>
    <name>SettingForm</name>
    <message>
        <source>Please enter a valid %1.</source>
        <translation>请输入有效的%1。</translation>
    </message>
    <message>
        <source>Arbitration Baud Rate</source>
        <translation>仲裁波特率</translation>
    </message>
    <message>
        <source>Baud Rate</source>
        <translation>波特率</translation>
    </message>
    <message>
        <source>Data Baud Rate</source>
        <translation>数据波特率</translation>
    </message>
    <message>
        <source>serial port</source>
        <translation>串口</translation>
    </message>
    <message>
        <source>baud rate</source>
        <translation>波特率</translation>
    </message>
    <message>
        <source>IP address</source>
        <translation>IP 地址</translation>
    </message>
    <message>
        <source>port (1 to 65535)</source>
        <translation>端口（1 到 65535）</translation>
    </message>
    <message>
        <source>id (0 to 255)</source>
        <translation>ID（0 到 255）</translation>
    </message>
    <message>
        <source>AMS net id</source>
        <translation>AMS 网络 ID</translation>
    </message>
    <message>
        <source>CAN id (hexadecimal)</source>
        <translation>CAN ID（十六进制）</translation>
    </message>
</context>
<context>
    <name>SystemConfig</name>
    <message>
        <source>RealTime</source>
        <translation>实时</translation>
    </message>
    <message>
        <source>Calibration</source>
        <translation>标定</translation>
    </message>
    <message>
        <source>Config</source>
        <translation>配置</translation>
    </message>
    <message>
        <source>Inspect</source>
        <translation>检测</translation>
    </message>
    <message>
        <source>Zero</source>
        <translation>零点</translation>
    </message>
    <message>
        <source>Matrix</source>
        <translation>矩阵</translation>
    </message>
    <message>
        <source>Delivery</source>
        <translation>出厂检测</translation>
    </message>
</context>
<context>
    <name>TcpsCommunicate</name>
    <message>
        <source>no accepted connection to talk over</source>
        <translation>没有已接受的连接可用于通信</translation>
    </message>
    <message>
        <source>sensor at %1 sends 36-byte frames (base protocol)</source>
        <translation>%1 处的传感器发送 36 字节帧（基础协议）</translation>
    </message>
    <message>
        <source>sensor at %1 sends text records</source>
        <translation>%1 处的传感器发送文本记录</translation>
    </message>
    <message>
        <source>sensor at %1: %2; reading its data as text records</source>
        <translation>%1 处的传感器：%2；按文本记录读取其数据</translation>
    </message>
    <message>
        <source>%1 and keeps streaming through the stop command</source>
        <translation>%1，且收到停止命令后仍持续发送数据</translation>
    </message>
    <message>
        <source>%1 and keeps streaming through the stop command; it gave no system information (platform 0)</source>
        <translation>%1，且收到停止命令后仍持续发送数据；它未给出系统信息（平台 0）</translation>
    </message>
    <message>
        <source>sensor at %1 sent %2 bytes in %3 s, but no 36-byte frame (A5 ... 0D) among them; the last: %4</source>
        <translation>%1 处的传感器在 %3 秒内发送了 %2 字节，但其中没有 36 字节帧（A5 ... 0D）；最后的字节：%4</translation>
    </message>
    <message>
        <source>sensor at %1 sent %2 bytes in %3 s, but no text record (&quot;Torvane&quot; and six numbers) among them; the last: %4</source>
        <translation>%1 处的传感器在 %3 秒内发送了 %2 字节，但其中没有文本记录（&quot;Torvane&quot; 加六个数值）；最后的字节：%4</translation>
    </message>
</context>
<context>
    <name>UdpCommunicate</name>
    <message>
        <source>%1 is not an IP address</source>
        <translation>%1 不是 IP 地址</translation>
    </message>
    <message>
        <source>cannot bind to %1: %2</source>
        <translation>无法绑定到 %1：%2</translation>
    </message>
    <message>
        <source>36-byte frames (base protocol)</source>
        <translation>36 字节帧（基础协议）</translation>
    </message>
    <message>
        <source>records</source>
        <translation>记录</translation>
    </message>
    <message>
        <source>UDP sensor at %1 (platform type %2) sends %3</source>
        <translation>%1 处的 UDP 传感器（平台类型 %2）发送%3</translation>
    </message>
    <message>
        <source>UDP sensor at %1: %2; reading its datagrams as %3</source>
        <translation>%1 处的 UDP 传感器：%2；按%3读取其数据报</translation>
    </message>
    <message>
        <source>UDP sensor at %1: a datagram from %2 was ignored (counted from now on)</source>
        <translation>%1 处的 UDP 传感器：已忽略来自 %2 的数据报（从现在起计数）</translation>
    </message>
    <message>
        <source>UDP sensor at %1: a datagram of %2 bytes was ignored, a record has %3 (counted from now on)</source>
        <translation>%1 处的 UDP 传感器：已忽略 %2 字节的数据报，一条记录为 %3 字节（从现在起计数）</translation>
    </message>
    <message>
        <source>UDP sensor at %1: datagrams from other addresses ignored so far: %2</source>
        <translation>%1 处的 UDP 传感器：到目前为止已忽略来自其他地址的数据报 %2 个</translation>
    </message>
    <message>
        <source>UDP sensor at %1: datagrams shorter than a record ignored so far: %2</source>
        <translation>%1 处的 UDP 传感器：到目前为止已忽略短于一条记录的数据报 %2 个</translation>
    </message>
    <message>
        <source>UDP sensor at %1: %2 datagrams were lost (%3 since connecting): they arrived faster than they could be read</source>
        <translation>%1 处的 UDP 传感器：丢失了 %2 个数据报（连接以来共 %3 个）：数据报到达速度超过了读取速度</translation>
    </message>
</context>
</TS>
