#pragma once

// The byte ring buffer between a transport's reads and the stream parser, and the consumer
// that drains it in blocks. A full buffer never overwrites unread bytes: it drops new ones
// and counts them.

#include "CoreExport.h"

#include <QByteArray>
#include <QObject>
#include <QReadWriteLock>

#include <atomic>
#include <cstdint>

class CORE_EXPORT CCycleBuffer : public QObject
{
    Q_OBJECT
public:
    explicit CCycleBuffer(unsigned int size);
    ~CCycleBuffer() override;

    unsigned int Write(unsigned char* data, unsigned int count);
    unsigned int Read(unsigned char* out, unsigned int count);
    unsigned int GetLength();
    unsigned int GetFreeLength();
    void Empty();
    bool isEmpty();
    bool isFull();
    // Bytes refused because the buffer was full, since construction.
    uint64_t GetDroppedBytes() const;

public slots:
    void WriteQbyteArray(QByteArray data);

private:
    bool EmptyFlag = true;
    bool FullFlag = false;
    unsigned char* Storage;
    unsigned int Capacity;
    unsigned int ReadPos = 0;
    unsigned int WritePos = 0;
    QReadWriteLock* BufferLock;
    std::atomic<uint64_t> DroppedBytes{0};
};

class CORE_EXPORT BufferDataOperate : public QObject
{
    Q_OBJECT
public:
    BufferDataOperate(CCycleBuffer* buffer, QObject* parent = nullptr);
    ~BufferDataOperate() override;

    void StopOperate();

public slots:
    // The consumer loop: runs until StopOperate.
    void StartOperate();

signals:
    // One drained block; the receiver owns and deletes it.
    void DataOperating(QByteArray* data);

private:
    CCycleBuffer* CycleBuffer;
    std::atomic<bool> Operating{false};
    int BlockSize = 15000;
    char* Block;
};
